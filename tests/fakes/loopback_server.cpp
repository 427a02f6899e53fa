#include "fakes/loopback_server.hpp"

namespace vorn::testing {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void LoopbackServer::start(std::uint16_t wanted, Serve serve) {
    serve_ = std::move(serve);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), wanted);
    acceptor_->open(endpoint.protocol());
    // A fixed port asked for again right after a previous fake let it go.
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    acceptor_->bind(endpoint);
    acceptor_->listen();
    port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(*io_, accept_loop(), asio::detached);
    runner_ = std::thread([this] { io_->run(); });
}

void LoopbackServer::halt() {
    if (stopped_) return;
    stopped_ = true;
    io_->stop();
    if (runner_.joinable()) runner_.join();
    // The loop no longer runs, so the listener can be closed from here.
    boost::system::error_code ec;
    acceptor_->close(ec);
    acceptor_.reset();
    // The connections still open belong to coroutines the loop will never
    // resume; ending the loop with them closes their sockets. Left open, a
    // client that keeps connections alive (WinHTTP does) would send its next
    // request into a silent socket and wait out its timeout.
    io_.reset();
}

asio::awaitable<void> LoopbackServer::accept_loop() {
    try {
        while (true) {
            tcp::socket socket = co_await acceptor_->async_accept(asio::use_awaitable);
            ++accepted_;
            asio::co_spawn(*io_, serve_(std::move(socket)), asio::detached);
        }
    } catch (const std::exception&) {
        // The listener was closed.
    }
}

void LoopbackServer::close(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

}  // namespace vorn::testing
