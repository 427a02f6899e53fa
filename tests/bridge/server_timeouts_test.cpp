// How long the bridge waits on its callers: a request head and an idle
// kept-alive connection have deadlines (short ones here), while a reply that
// keeps streaming and a body that keeps arriving are never cut.
#include "server_support.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far beyond every deadline below: reaching it means the bridge never cut.
constexpr milliseconds kNeverCut = 10s;

bridge::ConnectionTimeouts timeouts(milliseconds head, milliseconds idle, milliseconds body_pause = 10s) {
    bridge::ConnectionTimeouts t;
    t.request_head = head;
    t.keep_alive_idle = idle;
    t.body_pause = body_pause;
    return t;
}

// Waits until the bridge closes the connection, meanwhile writing `trickle`
// one byte per `gap` (a caller that sends its head slowly). Anything the
// bridge sends is read and dropped. Nothing when `kNeverCut` passes first.
std::optional<milliseconds> time_until_closed(net::io_context& io, tcp::socket& socket, std::string trickle = {},
                                              milliseconds gap = 50ms) {
    io.restart();
    auto start = Clock::now();
    std::optional<milliseconds> closed;
    char in[4096];
    std::function<void()> read = [&] {
        socket.async_read_some(net::buffer(in), [&](beast::error_code ec, std::size_t) {
            if (!ec) return read();
            closed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            io.stop();
        });
    };
    read();
    net::steady_timer ticker(io);
    std::size_t sent = 0;
    std::function<void()> tick = [&] {
        if (sent >= trickle.size()) return;
        ticker.expires_after(gap);
        ticker.async_wait([&](beast::error_code ec) {
            if (ec) return;
            net::async_write(socket, net::buffer(&trickle[sent++], 1), [](beast::error_code, std::size_t) {});
            tick();
        });
    };
    tick();
    io.run_for(kNeverCut);
    return closed;
}

void send(tcp::socket& socket, std::string_view text) { net::write(socket, net::buffer(text)); }

constexpr std::string_view kIdentityRequest = "GET /vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(BridgeTimeouts, AHeadThatDoesNotArriveInTimeIsCut) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin(), {}, "1", timeouts(300ms, 10s));
    struct Case {
        const char* name;
        std::string trickle;  // head bytes sent one every 50 ms, never finished
    };
    const Case cases[] = {
        {"silent caller", ""},
        {"trickling caller", "GET /vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a')},
    };
    for (const auto& c : cases) {
        net::io_context io;
        auto start = Clock::now();
        auto socket = connect_to(bridge.port, io);
        auto closed = time_until_closed(io, socket, c.trickle);
        ASSERT_TRUE(closed) << c.name << ": held past " << kNeverCut.count() << " ms";
        EXPECT_GE(Clock::now() - start, 300ms) << c.name;
    }
    EXPECT_TRUE(upstream.requests().empty());
}

TEST(BridgeTimeouts, AnIdleKeptAliveConnectionIsClosed) {
    FakeUpstream upstream;
    struct Case {
        const char* name;
        bridge::ConnectionTimeouts timeouts;
        std::string next;  // what the caller sends after its first request
    };
    const Case cases[] = {
        {"idle after a reply", timeouts(10s, 300ms), ""},
        // The idle wait ends with the next head's first byte; the head's own
        // deadline then holds.
        {"next head left unfinished", timeouts(300ms, 10s), "GET /vorn/bridge HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        TestBridge bridge(upstream.origin(), {}, "1", c.timeouts);
        net::io_context io;
        auto socket = connect_to(bridge.port, io);
        beast::flat_buffer buffer;
        send(socket, kIdentityRequest);
        EXPECT_EQ(read_reply(socket, buffer).status, 200u) << c.name;
        send(socket, c.next);
        EXPECT_TRUE(time_until_closed(io, socket)) << c.name << ": held past " << kNeverCut.count() << " ms";
    }
}

TEST(BridgeTimeouts, FlowingStreamsAreNeverCut) {
    // Every piece comes well within each deadline; the whole lasts longer than all.
    const std::vector<std::string> pieces(8, "data: tick\n\n");
    FakeUpstream upstream([&](const RecordedRequest& request) {
        if (request.method != "GET") return FakeUpstream::echo(request);
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = pieces;
        r.piece_gap = 150ms;
        return r;
    });
    TestBridge bridge(upstream.origin(), {}, "1", timeouts(300ms, 300ms, 1s));

    auto start = Clock::now();
    auto streamed = call(bridge.port, "GET", "/v1/events", local_headers());
    EXPECT_GT(Clock::now() - start, 1s);
    EXPECT_TRUE(streamed.complete);
    EXPECT_EQ(streamed.body.size(), pieces.size() * pieces[0].size());

    // A body sent in pieces for longer than any deadline.
    net::io_context io;
    auto socket = connect_to(bridge.port, io);
    const std::string piece(1000, 'b');
    constexpr int kPieces = 15;
    send(socket, "PUT /v1/files/slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(kPieces * piece.size()) + "\r\n\r\n");
    for (int i = 0; i < kPieces; ++i) {
        std::this_thread::sleep_for(100ms);
        send(socket, piece);
    }
    beast::flat_buffer buffer;
    EXPECT_EQ(read_reply(socket, buffer).status, 200u);
    ASSERT_EQ(upstream.requests().size(), 2u);
    EXPECT_EQ(upstream.requests().back().body.size(), kPieces * piece.size());
}

TEST(BridgeTimeouts, ABodyThatStopsArrivingIsCut) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin(), {}, "1", timeouts(10s, 10s, 300ms));
    net::io_context io;
    auto socket = connect_to(bridge.port, io);
    send(socket, "PUT /v1/files/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nonly part");
    EXPECT_TRUE(time_until_closed(io, socket)) << "held past " << kNeverCut.count() << " ms";
    EXPECT_TRUE(upstream.requests().empty());
}

}  // namespace
}  // namespace vorn::testing
