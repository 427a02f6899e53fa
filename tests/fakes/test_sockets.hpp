/*
 * Gives the test servers one small set of socket calls over POSIX or Winsock, chosen at compile
 * time, with the same results on both; sockets made here are not inherited by child processes the
 * tests start.
 */
#pragma once
// The few socket calls the test servers use, on POSIX sockets or Winsock, so
// the same servers run in the Windows tests under Wine.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string_view>

namespace vorn::testing {

#ifdef _WIN32
using Socket = SOCKET;
using SocketLength = int;
inline constexpr Socket kNoSocket = INVALID_SOCKET;

inline Socket open_tcp_socket() {
    // Winsock needs WSAStartup before any socket call; the static lambda runs it once, on the
    // first open, and a failed start makes every later open return kNoSocket.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return kNoSocket;
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
inline void close_socket(Socket s) { ::closesocket(s); }
inline Socket accept_socket(Socket listener) { return ::accept(listener, nullptr, nullptr); }
// True only when the socket became ready within timeout_ms; a timeout and a poll error both give
// false.
inline bool wait_socket_readable(Socket s, int timeout_ms) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms) > 0;
}
inline bool wait_socket_writable(Socket s, int timeout_ms) {
    WSAPOLLFD p{s, POLLWRNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms) > 0;
}
// send may take only part of the bytes, so the rest is sent again; 0 or an error returns false
// with an unknown part already sent.
inline bool send_all(Socket s, std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
#else
using Socket = int;
using SocketLength = socklen_t;
inline constexpr Socket kNoSocket = -1;

inline Socket open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline void close_socket(Socket s) { ::close(s); }
inline Socket accept_socket(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline bool wait_socket_readable(Socket s, int timeout_ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}
inline bool wait_socket_writable(Socket s, int timeout_ms) {
    pollfd p{s, POLLOUT, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}
inline bool send_all(Socket s, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer an error return instead of a SIGPIPE that
        // would end the test process.
        const auto n = ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
#endif

}  // namespace vorn::testing
