// A caller's connection to the bridge: a reply that the caller takes slowly
// but steadily is never cut, one it stops taking is given up at the stall
// bound (short here), and an answer that leaves the request unread reaches a
// caller that is still sending instead of a reset.
#include "bridge/server_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bridge::ConnectionTimeouts with(milliseconds reply_stall, milliseconds body_pause = 10s) {
    bridge::ConnectionTimeouts t;
    t.reply_stall = reply_stall;
    t.body_pause = body_pause;
    return t;
}

// A caller whose receive buffer holds only a few kilobytes, so what it has
// not read yet stays in the bridge's send queue.
tcp::socket small_window_caller(std::uint16_t port, net::io_context& io) {
    tcp::socket s(io);
    s.open(tcp::v4());
    s.set_option(net::socket_base::receive_buffer_size(8 * 1024));
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    return s;
}

struct Reading {
    std::string bytes;
    beast::error_code end;  // how the connection ended (eof: closed in order)
};

// Reads at `rate` bytes a second, a little at a time, until the connection
// ends or `stop_after` bytes have come (then reads nothing more).
Reading read_steadily(tcp::socket& socket, double rate, std::size_t stop_after) {
    Reading r;
    char piece[1024];
    auto start = Clock::now();
    while (r.bytes.size() < stop_after) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(r.bytes.size() / rate)));
        auto n = socket.read_some(net::buffer(piece, std::min(sizeof piece, stop_after - r.bytes.size())), r.end);
        r.bytes.append(piece, n);
        if (r.end) break;
    }
    return r;
}

// The body of a whole chunked reply in `raw`, or nothing when it is cut.
std::optional<std::string> whole_body(const std::string& raw) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    beast::error_code ec;
    parser.put(net::buffer(raw), ec);
    if (ec || !parser.is_done()) return std::nullopt;
    return parser.get().body();
}

constexpr std::string_view kStreamRequest = "GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A deadline ends the one operation it bounds: a write that waits on its
// caller ends, while a wait for the caller's next bytes beside it (the
// client watch during a reply) goes on. A cancel of the whole socket (on
// Windows) ended both.
TEST(CallerDeadline, EndsTheWaitingWriteAlone) {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    auto caller = small_window_caller(acceptor.local_endpoint().port(), io);
    auto ours = acceptor.accept();
    // Fill what the connection holds, so the next write waits on the caller.
    const std::string block(64 * 1024, 'r');
    ours.non_blocking(true);
    for (beast::error_code ec; !ec;) ours.write_some(net::buffer(block), ec);
    ours.non_blocking(false);

    std::optional<beast::error_code> watched;
    ours.async_wait(tcp::socket::wait_read, [&](beast::error_code ec) { watched = ec; });
    std::optional<beast::error_code> written;
    bool passed = false;
    auto write = [&]() -> net::awaitable<void> {
        bridge::CallerDeadline deadline(ours.get_executor());
        deadline.arm(Clock::now() + 200ms);
        // The system may still find room for a little more: write until a
        // write waits.
        for (beast::error_code ec; !written;) {
            std::tie(ec, std::ignore) = co_await ours.async_write_some(net::buffer(block), deadline.token());
            if (ec) written = ec;
        }
        passed = deadline.passed();
        // The caller speaks only now: the watch must still be waiting for it.
        net::write(caller, net::buffer("x", 1));
    };
    net::co_spawn(io, write, net::detached);
    for (auto until = Clock::now() + 10s; !watched && Clock::now() < until;) io.run_one_for(100ms);
    ASSERT_TRUE(written) << "the write never ended";
    EXPECT_EQ(*written, net::error::operation_aborted) << written->message();
    EXPECT_TRUE(passed);
    ASSERT_TRUE(watched) << "the watch never ended";
    EXPECT_FALSE(*watched) << "the watch ended with the write: " << watched->message();
}

// The write deadline counts what the caller takes, not when the socket
// turns writable again: that comes only after much of a send queue of
// megabytes has drained, long after a slow reader started taking it.
TEST(BridgeSlowCallers, AReaderThatKeepsTakingIsNeverCut) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows tells no send queue: there a write's completion is the caller's progress";
#endif
    const std::string piece = "data: " + std::string(16 * 1024 - 8, 'x') + "\n\n";
    constexpr std::size_t kPieces = 32;  // 512 KiB, sent as fast as the bridge takes it
    FakeUpstream upstream([&](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces.assign(kPieces, piece);
        return r;
    });
    TestBridge bridge(upstream.origin(), {}, "1", with(500ms));
    net::io_context io;
    auto socket = small_window_caller(bridge.port, io);
    net::write(socket, net::buffer(kStreamRequest));
    auto start = Clock::now();
    auto reading = read_steadily(socket, 128 * 1024, std::string::npos);
    auto body = whole_body(reading.bytes);
    ASSERT_TRUE(body) << "cut after " << reading.bytes.size() << " bytes, "
                      << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms";
    EXPECT_EQ(body->size(), kPieces * piece.size());
    EXPECT_EQ(reading.end, net::error::eof);
}

// A caller that stops taking its reply is given up once the stall bound
// has passed since it last took something, and its upstream request with it.
TEST(BridgeSlowCallers, AReaderThatStopsIsGivenUpAtTheBound) {
    FakeUpstream upstream([](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = {"data: " + std::string(16 * 1024 - 8, 'x') + "\n\n"};
        r.endless = true;
        return r;
    });
    constexpr auto kStall = 300ms;
    TestBridge bridge(upstream.origin(), {}, "1", with(kStall));
    struct Case {
        const char* name;
        std::size_t read_first;  // then nothing
    };
    const Case cases[] = {{"a caller that never reads", 0}, {"a caller that stops after 1 MiB", 1024 * 1024}};
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::io_context io;
        auto socket = small_window_caller(bridge.port, io);
        net::write(socket, net::buffer(kStreamRequest));
        read_steadily(socket, 4 * 1024 * 1024, c.read_first);
        auto stopped = Clock::now();
        ASSERT_TRUE(upstream.wait_hung_up(++count, 10s)) << "the caller was never given up";
        auto after = Clock::now() - stopped;
        EXPECT_GE(after, kStall);
        EXPECT_LT(after, kStall + 3s);
    }
}

// Sends `count` bytes in 64 KiB writes; the first failure, if any.
beast::error_code send_body(tcp::socket& socket, std::size_t count) {
    const std::string block(64 * 1024, 'b');
    beast::error_code ec;
    for (std::size_t sent = 0; sent < count && !ec; sent += block.size()) net::write(socket, net::buffer(block), ec);
    return ec;
}

// An answer sent before the request has been read whole (too large, a
// foreign caller, too slow) reaches a caller that goes on sending: the bridge
// takes in what still comes before it closes, and closes in order, never
// with a reset that would throw the answer away.
TEST(BridgeUnreadRequests, ACallerStillSendingReadsTheWholeAnswer) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin(), {}, "1", with(10s, 300ms));
    struct Case {
        const char* name;
        std::string head;
        bool answered_first;  // the answer comes only once the caller pauses
        unsigned status;
    };
    const Case cases[] = {
        {"declared too large", "PUT /v1/files/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200000000\r\n\r\n",
         false, 413},
        {"a foreign caller", "PUT /v1/files/x HTTP/1.1\r\nHost: example.com\r\nContent-Length: 4194304\r\n\r\n", false,
         403},
        {"a body too slow", "PUT /v1/files/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\nfirst",
         true, 408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::io_context io;
        auto socket = connect_to(bridge.port, io);
        net::write(socket, net::buffer(c.head));
        beast::flat_buffer buffer;
        HttpReply reply;
        if (c.answered_first) reply = read_reply(socket, buffer);
        EXPECT_FALSE(send_body(socket, 2 * 1024 * 1024)) << "the bridge reset the connection";
        beast::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        if (!c.answered_first) reply = read_reply(socket, buffer);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.complete);
        EXPECT_TRUE(reply.body.starts_with("{\"error\":")) << reply.body;
        char rest[256];
        socket.read_some(net::buffer(rest), ec);
        EXPECT_EQ(ec, net::error::eof) << ec.message();
    }
    EXPECT_TRUE(upstream.requests().empty());
}

}  // namespace
}  // namespace vorn::testing
