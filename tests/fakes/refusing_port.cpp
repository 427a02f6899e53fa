/*
 * Reserves a loopback port by binding a socket to port 0 and reading back the port the system
 * chose; the socket never listens, so connections to it are refused until the destructor closes
 * it.
 */
#include "fakes/refusing_port.hpp"

#include "fakes/test_sockets.hpp"

#include <stdexcept>

namespace vorn::testing {

RefusingPort::RefusingPort() {
    // Without SO_REUSEADDR, so no other socket may bind the port meanwhile.
    fd_ = open_tcp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength size = sizeof address;
    if (fd_ == kNoSocket || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("could not hold a port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ != kNoSocket) close_socket(fd_);
}

}  // namespace vorn::testing
