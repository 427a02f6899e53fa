// How long the bridge waits on its callers: a request head, a request body,
// an idle kept-alive connection and a reply the caller does not take have
// deadlines (short ones here), while a reply that keeps streaming, however
// long the web service pauses between events, is never cut.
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

bridge::ConnectionTimeouts timeouts(milliseconds head, milliseconds idle, milliseconds body_pause = 10s,
                                    milliseconds whole_body = 10s, milliseconds reply_stall = 10s) {
    bridge::ConnectionTimeouts t;
    t.request_head = head;
    t.keep_alive_idle = idle;
    t.body_pause = body_pause;
    t.request_body = whole_body;
    t.reply_stall = reply_stall;
    return t;
}

// Waits until the bridge closes the connection, meanwhile writing `trickle`
// one byte per `gap` (a caller that sends its head slowly). Anything the
// bridge sends is kept in `received` when given. Nothing when `kNeverCut`
// passes first.
std::optional<milliseconds> time_until_closed(net::io_context& io, tcp::socket& socket, std::string trickle = {},
                                              milliseconds gap = 50ms, std::string* received = nullptr) {
    io.restart();
    auto start = Clock::now();
    std::optional<milliseconds> closed;
    char in[4096];
    std::function<void()> read = [&] {
        socket.async_read_some(net::buffer(in), [&](beast::error_code ec, std::size_t n) {
            if (received) received->append(in, n);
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

// A body that stops arriving, or trickles in for ever, is answered 408 once
// its deadline passes, and the connection closes.
TEST(BridgeTimeouts, ABodyThatStopsArrivingIsCut) {
    FakeUpstream upstream;
    struct Case {
        const char* name;
        milliseconds pause, whole;
        std::string trickle;  // body bytes sent one every 50 ms after the first part
        milliseconds at_least;
    };
    const Case cases[] = {
        {"a body that stops", 300ms, 10s, "", 300ms},
        // Every byte comes well within the pause bound, for far longer than the whole-body bound.
        {"a body that trickles for ever", 300ms, 800ms, std::string(200, 'x'), 800ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestBridge bridge(upstream.origin(), {}, "1", timeouts(10s, 10s, c.pause, c.whole));
        net::io_context io;
        auto socket = connect_to(bridge.port, io);
        auto start = Clock::now();
        send(socket, "PUT /v1/files/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nonly part");
        std::string received;
        EXPECT_TRUE(time_until_closed(io, socket, c.trickle, 50ms, &received))
            << "held past " << kNeverCut.count() << " ms";
        EXPECT_GE(Clock::now() - start, c.at_least);
        EXPECT_TRUE(received.starts_with("HTTP/1.1 408 ")) << received;
        EXPECT_NE(received.find("请求发得太慢了。"), std::string::npos) << received;
    }
    EXPECT_TRUE(upstream.requests().empty());
}

std::string sse_event(const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}

// An answer that never ends: after its start, 64 KB of text events again and again.
std::vector<std::string> endless_answer() {
    std::string deltas;
    while (deltas.size() < 64 * 1024) {
        deltas += sse_event("content_block_delta",
                            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"more and more text "}})");
    }
    return {sse_event("message_start",
                      R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                      R"("model":"claude-sonnet-4-6","content":[],"usage":{"input_tokens":1,"output_tokens":1}}})"),
            sse_event("content_block_start",
                      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
            deltas};
}

// A connection whose caller reads almost nothing: a receive buffer of a few
// kilobytes, so the bridge's writes soon wait on it.
tcp::socket reluctant_reader(std::uint16_t port, net::io_context& io) {
    tcp::socket s(io);
    s.open(tcp::v4());
    s.set_option(net::socket_base::receive_buffer_size(4096));
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    return s;
}

// A caller that stops reading a stream holds neither its connection nor the
// upstream request for longer than the stall bound, on either road and
// through either transport.
TEST(BridgeTimeouts, ACallerThatStopsReadingIsClosedAndItsUpstreamCalledOff) {
    FakeUpstream upstream([](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = endless_answer();
        r.endless = true;
        return r;
    });
    const std::string body = R"({"model":"claude-sonnet-4-6","input":"hi","stream":true})";
    struct Road {
        const char* name;
        std::string request;
    };
    const Road roads[] = {
        {"converted stream", "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer sk-test\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body},
        {"passed-through stream", "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    std::size_t count = 0;
    for (bool curl : {false, true}) {
        bridge::UpstreamOptions options;
        options.curl_for_plain_http = curl;
        TestBridge bridge(upstream.origin(), options, "1", timeouts(10s, 10s, 10s, 10s, 300ms));
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (curl ? " (libcurl)" : ""));
            ++count;
            net::io_context io;
            auto socket = reluctant_reader(bridge.port, io);
            auto start = Clock::now();
            send(socket, road.request);
            ASSERT_TRUE(upstream.wait_hung_up(count, kNeverCut)) << "the upstream request went on";
            EXPECT_GE(Clock::now() - start, 300ms);
            EXPECT_TRUE(time_until_closed(io, socket)) << "held past " << kNeverCut.count() << " ms";
        }
    }
}

// The stall bound runs only while a write waits on the caller: a stream whose
// events come far apart (a slow model) goes on as long as they keep coming.
TEST(BridgeTimeouts, ASlowButFlowingStreamIsNotCut) {
    const std::vector<std::string> pieces(4, "data: tick\n\n");
    FakeUpstream upstream([&](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = pieces;
        r.piece_gap = 500ms;
        return r;
    });
    TestBridge bridge(upstream.origin(), {}, "1", timeouts(10s, 10s, 10s, 10s, 100ms));
    auto start = Clock::now();
    auto streamed = call(bridge.port, "GET", "/v1/events", local_headers());
    EXPECT_GE(Clock::now() - start, 1500ms);
    EXPECT_TRUE(streamed.complete);
    EXPECT_EQ(streamed.body.size(), pieces.size() * pieces[0].size());
}

}  // namespace
}  // namespace vorn::testing
