/*
 * Gives the bridge's sockets their per-system settings on top of what Asio sets. On Windows, error
 * texts come from FormatMessageW, handles lose HANDLE_FLAG_INHERIT, and the loopback listener uses
 * SO_EXCLUSIVEADDRUSE. On POSIX, descriptors get FD_CLOEXEC, and the listener is made with raw
 * socket calls before being handed to an Asio acceptor. peek_client tells waiting data apart from
 * a closed peer. limit_unsent and queued_bytes use Linux TCP controls on POSIX and do nothing or
 * return nothing on Windows.
 */
#include "bridge/mod/socket_options.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vorn::bridge {

namespace net = boost::asio;
using tcp = net::ip::tcp;

#ifdef _WIN32

namespace {

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate `text`, which is why it is released
// with LocalFree whether or not the conversion worked. The UTF-16 text goes to UTF-8 in two
// passes, first asking the size and then filling. An empty result falls back to "error N".
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text) {
        // Passing the length instead of -1 leaves out the terminator. A failed size query gives 0,
        // leaves `out` empty and leads to the numeric fallback.
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
        // Strips the trailing line break and full stop that system texts carry, so "Text.\r\n"
        // becomes "Text".
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
            out.pop_back();
        }
    }
    if (text) ::LocalFree(text);
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

}  // namespace

std::string error_text(const boost::system::error_code& ec) {
    // Only system-category codes go through FormatMessageW; other categories keep their own
    // messages.
    if (ec.category() == boost::system::system_category()) return system_message(static_cast<DWORD>(ec.value()));
    return ec.message();
}

void make_uninheritable(tcp::socket::native_handle_type handle) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), HANDLE_FLAG_INHERIT, 0);
}

// Also gives false when GetHandleInformation itself fails.
bool inheritable(tcp::socket::native_handle_type handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), &flags) && (flags & HANDLE_FLAG_INHERIT);
}

ClientSignal peek_client(tcp::socket& socket) {
    // Readable with nothing to read means the client closed; the socket is in
    // blocking mode under Asio's completion port, so no recv here.
    boost::system::error_code ec;
    // available() counts the bytes already queued. A readable socket with none queued, or with an
    // error, counts as closed, so this version never answers `nothing`.
    const std::size_t waiting = socket.available(ec);
    if (ec) return ClientSignal::closed;
    return waiting > 0 ? ClientSignal::data : ClientSignal::closed;
}

void limit_unsent(tcp::socket::native_handle_type) {}

std::optional<std::uint64_t> queued_bytes(tcp::socket::native_handle_type) { return std::nullopt; }

// The order matters: SO_EXCLUSIVEADDRUSE has to be set before bind. If any step fails, the
// acceptor goes out of scope and its socket is closed.
Expected<tcp::acceptor, std::string> open_loopback_listener(net::io_context& context, std::uint16_t port) {
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (ec) return Unexpected<std::string>(error_text(ec));
    make_uninheritable(acceptor.native_handle());
    // Without it another program could bind the same port with SO_REUSEADDR
    // and take over connections meant for the bridge.
    BOOL exclusive = TRUE;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0) {
        // setsockopt reports through WSAGetLastError rather than an error_code.
        return Unexpected<std::string>(system_message(static_cast<DWORD>(::WSAGetLastError())));
    }
    acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    // listen runs only after a successful bind, so the single check below covers both steps.
    if (!ec) acceptor.listen(128, ec);
    if (ec) return Unexpected<std::string>(error_text(ec));
    return acceptor;
}

#else

std::string error_text(const boost::system::error_code& ec) { return ec.message(); }

// ORs FD_CLOEXEC into the flags so the other descriptor flags stay as they were. If F_GETFD fails,
// nothing is changed.
void make_uninheritable(tcp::socket::native_handle_type fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// A failing fcntl, for example on a closed descriptor, gives false.
bool inheritable(tcp::socket::native_handle_type handle) {
    const int flags = ::fcntl(handle, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

ClientSignal peek_client(tcp::socket& socket) {
    char byte;
    // MSG_PEEK leaves the byte queued for the real read, and MSG_DONTWAIT keeps the call from
    // blocking whatever mode the socket is in. A result of 0 is an orderly close. EAGAIN,
    // EWOULDBLOCK or EINTR means nothing yet, and any other error, such as a reset, counts as
    // closed.
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return ClientSignal::data;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return ClientSignal::closed;
    return ClientSignal::nothing;
}

// With TCP_NOTSENT_LOWAT, the socket polls writable only while its not-yet-sent bytes are under
// 128 KiB.
void limit_unsent(tcp::socket::native_handle_type fd) {
    // 128 KiB keeps a fast reader's stream as quick as without it.
    const int lowat = 128 * 1024;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
}

std::optional<std::uint64_t> queued_bytes(tcp::socket::native_handle_type fd) {
    int queued = 0;
    // SIOCOUTQ fills `queued` with the send queue's byte count. A failed ioctl or a negative count
    // gives nullopt.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::uint64_t>(queued);
}

// Opened, bound and listened by hand: Asio's acceptor would set SO_REUSEADDR.
Expected<tcp::acceptor, std::string> open_loopback_listener(net::io_context& context, std::uint16_t port) {
    // SOCK_CLOEXEC sets close-on-exec in the same call that creates the descriptor. SOCK_NONBLOCK
    // suits Asio's reactor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Unexpected<std::string>(std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Both fields are in network byte order. A port of 0 lets the kernel pick one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // The text is copied before close, which can overwrite errno.
        std::string error = std::strerror(errno);
        ::close(fd);
        return Unexpected<std::string>(error);
    }
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    // On success the acceptor owns the descriptor. On failure it is still ours, so it is closed
    // here.
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return Unexpected<std::string>(ec.message());
    }
    return acceptor;
}

#endif

}  // namespace vorn::bridge
