#include "bridge/mod/connection.hpp"

#include "bridge/mod/socket_options.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <algorithm>
#include <tuple>

namespace vorn::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using net::awaitable;

Connection::Connection(tcp::socket socket, ConnectionRegistry& registry, const ConnectionTimeouts& timeouts)
    : stream(std::move(socket)), registry_(registry), timeouts_(timeouts), state_(std::make_shared<State>()) {
    state_->stream = &stream;
    id_ = registry_.add(stream.get_executor(), state_, [state = state_] {
        // Run on this connection's worker, so the stream is still there
        // exactly when the pointer is set.
        if (!state->stream || state->on() == ConnectionWait::On::nothing) {
            state->asked = false;
            return;
        }
        state->given_up = true;
        // Cancelled first: under Wine a close does not end a send that waits
        // on the socket.
        beast::error_code ignored;
        state->stream->socket().cancel(ignored);
        state->stream->close();
    });
#ifndef _WIN32
    // Replies are written at once where the socket has room (write_all).
    beast::error_code ignored;
    stream.socket().non_blocking(true, ignored);
#endif
}

Connection::~Connection() {
    state_->stream = nullptr;
    registry_.remove(id_);
}

struct CallerDeadline::State {
    explicit State(const net::any_io_executor& executor) : timer(executor) {}
    net::steady_timer timer;
    net::cancellation_signal signal;
    std::uint64_t serial = 0;
    bool passed = false;
    bool alive = true;
    // Set for a stall bound: the deadline is the last progress and `stall`.
    std::function<bool()> took;
    Clock::duration stall{};
    Clock::time_point last_progress;

    // How often a waiting write asks whether its caller took something:
    // often enough that a stalled caller is given up close to its bound.
    Clock::duration look_gap() const {
        return std::clamp<Clock::duration>(stall / 50, std::chrono::milliseconds(5), std::chrono::seconds(1));
    }

    static void wait(const std::shared_ptr<State>& state, Clock::time_point at) {
        state->timer.expires_at(at);
        state->timer.async_wait([state, serial = state->serial](const beast::error_code& ec) {
            if (ec || serial != state->serial || !state->alive) return;
            if (state->took) {
                auto now = Clock::now();
                if (state->took()) state->last_progress = now;
                auto give_up_at = state->last_progress + state->stall;
                if (now < give_up_at) {
                    wait(state, std::min(give_up_at, now + state->look_gap()));
                    return;
                }
            }
            state->passed = true;
            state->signal.emit(net::cancellation_type::terminal);
        });
    }
};

CallerDeadline::CallerDeadline(const net::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {}

CallerDeadline::~CallerDeadline() {
    state_->alive = false;
    state_->took = nullptr;
    state_->timer.cancel();
}

void CallerDeadline::arm(Clock::time_point at) {
    ++state_->serial;
    state_->passed = false;
    state_->took = nullptr;
    State::wait(state_, at);
}

void CallerDeadline::arm_stall(Clock::duration stall, std::function<bool()> took) {
    ++state_->serial;
    state_->passed = false;
    state_->took = std::move(took);
    state_->stall = stall;
    state_->last_progress = Clock::now();
    State::wait(state_, std::min(state_->last_progress + stall, state_->last_progress + state_->look_gap()));
}

void CallerDeadline::progressed() {
    state_->last_progress = Clock::now();
    // Passed while the operation was completing anyway: the next one is
    // bounded again.
    if (state_->passed && state_->took) {
        ++state_->serial;
        state_->passed = false;
        State::wait(state_, state_->last_progress + state_->look_gap());
    }
}

bool CallerDeadline::passed() const { return state_->passed; }

net::cancellation_slot CallerDeadline::slot() { return state_->signal.slot(); }

struct ClientWatch::State {
    tcp::socket* socket;  // valid while active
    std::shared_ptr<UpstreamCancel> cancel;
    bool active = true;
    net::cancellation_signal signal;
};

ClientWatch::ClientWatch(tcp::socket& socket, std::shared_ptr<UpstreamCancel> cancel)
    : state_(std::make_shared<State>()) {
    state_->socket = &socket;
    state_->cancel = std::move(cancel);
    arm(state_);
}

ClientWatch::~ClientWatch() { state_->active = false; }

void ClientWatch::stop() {
    if (!state_->active) return;
    state_->active = false;
    state_->signal.emit(net::cancellation_type::terminal);
}

void ClientWatch::arm(const std::shared_ptr<State>& state) {
    state->socket->async_wait(
        tcp::socket::wait_read,
        net::bind_cancellation_slot(state->signal.slot(), [state](const beast::error_code& ec) {
            if (!state->active || ec == net::error::operation_aborted) return;
            // A broken connection ends the wait with an error (on Windows a
            // client that resets it, closing with our reply unread): it has gone.
            if (ec) {
                state->active = false;
                state->cancel->cancel();
                return;
            }
            switch (peek_client(*state->socket)) {
                case ClientSignal::data:
                    state->active = false;
                    break;
                case ClientSignal::closed:
                    state->active = false;
                    state->cancel->cancel();
                    break;
                case ClientSignal::nothing:
                    arm(state);
                    break;
            }
        }));
}

awaitable<beast::error_code> write_all(Connection& conn, std::span<const net::const_buffer> buffers) {
    beast::buffers_suffix<std::span<const net::const_buffer>> rest(buffers);
    auto& socket = conn.stream.socket();
    beast::error_code ec;
#ifndef _WIN32
    rest.consume(socket.write_some(rest, ec));
    if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
    if (ec || beast::buffer_bytes(rest) == 0) co_return ec;
#endif
    conn.wait_on(ConnectionWait::On::caller);
    CallerDeadline deadline(socket.get_executor());
    // A write completes only once the socket has room for more, which (with
    // a large send buffer) lags far behind what a slow reader takes; the
    // queue of unacknowledged bytes moves as the reader takes them.
    auto took = [&conn, &socket, last = queued_bytes(socket.native_handle())]() mutable {
        auto now = queued_bytes(socket.native_handle());
        if (!now || now == last) return false;
        last = now;
        conn.progressed();
        return true;
    };
    deadline.arm_stall(conn.timeouts().reply_stall, took);
    while (!ec && beast::buffer_bytes(rest) > 0) {
        std::size_t n = 0;
        std::tie(ec, n) = co_await socket.async_write_some(rest, deadline.token());
        rest.consume(n);
        if (n > 0) {
            conn.progressed();
            deadline.progressed();
        }
    }
    conn.wait_on(ConnectionWait::On::nothing);
    if (ec && deadline.passed()) {
        conn.stream.close();
        ec = beast::error::timeout;
    }
    co_return ec;
}

awaitable<beast::error_code> write_all(Connection& conn, net::const_buffer buffer) {
    co_return co_await write_all(conn, std::span<const net::const_buffer>(&buffer, 1));
}

awaitable<void> drain_and_close(Connection& conn) {
    constexpr std::size_t kPiece = 64 * 1024;
    auto& socket = conn.stream.socket();
    beast::error_code ec;
    if (socket.is_open()) socket.shutdown(tcp::socket::shutdown_send, ec);
    if (socket.is_open() && !ec) {
        // It carries no request any more: the first to go when descriptors run out.
        conn.wait_on(ConnectionWait::On::request);
        CallerDeadline deadline(socket.get_executor());
        deadline.arm(CallerDeadline::Clock::now() + conn.timeouts().unread_drain);
        auto sink = std::make_unique_for_overwrite<char[]>(kPiece);
        for (std::size_t drained = 0; !ec && drained < kMaxUnreadDrained;) {
            std::size_t n = 0;
            std::tie(ec, n) = co_await socket.async_read_some(net::buffer(sink.get(), kPiece), deadline.token());
            drained += n;
        }
        conn.wait_on(ConnectionWait::On::nothing);
    }
    conn.stream.close();
}

}  // namespace vorn::bridge
