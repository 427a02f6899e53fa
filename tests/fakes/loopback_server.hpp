#pragma once
// The listening half shared by the coroutine-based fakes: a socket on
// 127.0.0.1, its own thread running the event loop, and one coroutine per
// accepted connection. Each fake only says how a connection is served.
#include <boost/asio.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vorn::testing {

class LoopbackServer {
public:
    using Serve = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { halt(); }

    // Listens on `wanted` (0 = any free port) and serves until `halt`.
    void start(std::uint16_t wanted, Serve serve);
    // Stops the loop, closes the listener and ends every open connection, as
    // a server that went away: a client's kept-alive connection is closed,
    // not left silent. Safe to call twice.
    void halt();

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    std::size_t accepted() const { return accepted_.load(); }

    // Ends a connection the way every fake does once it is done with it.
    static void close(boost::asio::ip::tcp::socket& socket);

private:
    boost::asio::awaitable<void> accept_loop();

    std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_{std::in_place, *io_};
    std::thread runner_;
    Serve serve_;
    std::uint16_t port_ = 0;
    bool stopped_ = false;
    std::atomic<std::size_t> accepted_{0};
};

}  // namespace vorn::testing
