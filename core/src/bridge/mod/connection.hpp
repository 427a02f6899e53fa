#pragma once
// One caller's connection to the bridge, from accept to close: its stream and
// its place in the run's connection registry, the deadlines on what it waits
// for from its caller, the watch that notices a caller leaving while its
// request is answered, the writes of a reply, and the close after an answer
// that leaves the request unread.
//
// A deadline ends the one operation it bounds (per-operation cancellation),
// never every wait on the socket: on Windows a socket's cancel also ends the
// client watch that waits beside a reply's writes.
#include "bridge/mod/connection_registry.hpp"
#include "bridge/mod/upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace vorn::bridge {

// How long the bridge waits on a caller. Only what the caller holds up is
// bounded: a reply that waits on the web service between events (however
// slow the model) is never cut, nor is a caller that keeps taking what it is
// sent, however slowly.
struct ConnectionTimeouts {
    // A request head must arrive whole within this, counted from its first
    // byte (from the connection's start for its first request).
    std::chrono::milliseconds request_head{30'000};
    // The longest pause between two pieces of a request body.
    std::chrono::milliseconds body_pause{30'000};
    // A whole request body, however it trickles in. On this computer even the
    // largest body allowed arrives within a second or two.
    std::chrono::milliseconds request_body{120'000};
    // How long a reply write may wait on a caller that takes nothing of it.
    // The clock runs only while a write is waiting on the caller, never while
    // the reply waits for the web service's next event, and starts again
    // whenever the caller takes part of what was sent.
    std::chrono::milliseconds reply_stall{60'000};
    // How long a kept-alive connection may wait for its next request: longer
    // than the 90 s for which Codex's HTTP client keeps an idle connection,
    // so the bridge never closes one that Codex may be about to reuse.
    std::chrono::milliseconds keep_alive_idle{120'000};
    // After an answer that leaves the request unread (too large, too slow,
    // refused), how long the bridge takes in what the caller still sends
    // before it closes (drain_and_close).
    std::chrono::milliseconds unread_drain{2'000};
};

// At most this much of an unread request is taken in before the close.
inline constexpr std::size_t kMaxUnreadDrained = 16 * 1024 * 1024;

// One caller's connection, registered with the run's connections for its
// whole life so the descriptor recovery can give it up while it waits on its
// caller.
class Connection {
public:
    Connection(boost::asio::ip::tcp::socket socket, ConnectionRegistry& registry, const ConnectionTimeouts& timeouts);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void wait_on(ConnectionWait::On on) { state_->set(on); }
    // The caller took part of a reply.
    void progressed() { state_->progressed(); }
    bool given_up() const { return state_->given_up; }
    const ConnectionTimeouts& timeouts() const { return timeouts_; }

    boost::beast::tcp_stream stream;

private:
    struct State : ConnectionWait {
        boost::beast::tcp_stream* stream = nullptr;  // valid while set
        bool given_up = false;
    };
    ConnectionRegistry& registry_;
    const ConnectionTimeouts& timeouts_;
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
};

// Ends one operation on a caller's socket when its deadline passes, and says
// so. The socket stays open, for an answer or to be closed by its owner.
// Each operation it bounds takes token() as its completion token.
class CallerDeadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallerDeadline(const boost::asio::any_io_executor& executor);
    ~CallerDeadline();
    CallerDeadline(const CallerDeadline&) = delete;
    CallerDeadline& operator=(const CallerDeadline&) = delete;

    // Ends the bound operation at `at`; an earlier arm no longer counts.
    void arm(Clock::time_point at);
    // Ends it once the caller has taken nothing for `stall`, counted from now
    // and from each progress since: progressed(), or `took` (asked now and
    // then while the operation waits) saying the caller took something.
    void arm_stall(Clock::duration stall, std::function<bool()> took);
    void progressed();
    bool passed() const;

    auto token() { return boost::asio::bind_cancellation_slot(slot(), boost::asio::as_tuple(boost::asio::use_awaitable)); }

private:
    boost::asio::cancellation_slot slot();
    struct State;
    std::shared_ptr<State> state_;
};

// Watches the caller's connection while its request is being answered. When
// the caller closes it (or it breaks), the upstream request is called off at
// once: otherwise a silent upstream would only be noticed at the next write,
// and a whole-reply request would run to its end for nobody. Data arriving
// instead (a pipelined request) ends the watch, since it says nothing yet.
class ClientWatch {
public:
    ClientWatch(boost::asio::ip::tcp::socket& socket, std::shared_ptr<UpstreamCancel> cancel);
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    // Ends the watch (and its wait alone) before the connection reads again.
    void stop();

private:
    struct State;
    static void arm(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

// Writes all of `buffers`. What the socket takes at once leaves at once; the
// rest waits until the caller takes it, but never longer than the stall bound
// without progress (the connection then closes and the error is
// beast::error::timeout). Progress is what the caller takes: a write that
// completes, or (Linux) the connection's queue of unacknowledged bytes
// moving while a write waits. Only meanwhile does the connection count as
// waiting on its caller.
boost::asio::awaitable<boost::beast::error_code> write_all(Connection& conn,
                                                          std::span<const boost::asio::const_buffer> buffers);
boost::asio::awaitable<boost::beast::error_code> write_all(Connection& conn, boost::asio::const_buffer buffer);

// Closes a connection after an answer that left its request unread: a close
// with unread bytes resets the connection, and a caller still sending could
// lose the answer. Shuts down the sending side, takes in and drops what the
// caller still sends until it closes its side, for at most the drain time and
// kMaxUnreadDrained bytes, then closes.
boost::asio::awaitable<void> drain_and_close(Connection& conn);

}  // namespace vorn::bridge
