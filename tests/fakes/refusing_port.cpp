#include "fakes/refusing_port.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace vorn::testing {

RefusingPort::RefusingPort() {
    // Without SO_REUSEADDR, so no other socket may bind the port meanwhile.
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    fd_ = s == INVALID_SOCKET ? -1 : static_cast<int>(s);
    int size = sizeof(sockaddr_in);
#else
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t size = sizeof(sockaddr_in);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("could not hold a port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
#ifdef _WIN32
    if (fd_ >= 0) ::closesocket(static_cast<SOCKET>(fd_));
#else
    if (fd_ >= 0) ::close(fd_);
#endif
}

}  // namespace vorn::testing
