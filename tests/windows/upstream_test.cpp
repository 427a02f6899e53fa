// The bridge's upstream client with its WinHTTP transport (plain http sent
// through it, as the https road is), against a scripted server on 127.0.0.1.
#include "bridge/mod/upstream.hpp"

#include "service/local_http_server.hpp"
#include "fakes/gzip_text.hpp"
#include "fakes/refusing_port.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vorn::bridge {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using testing::gzip_text;
using testing::LocalHttpServer;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// Sets a 2 s connect timeout and curl_for_plain_http, the option these tests use to send the local
// server's plain http through the transport under test. The read timeout is shortened where a
// timeout or a cancel is tested.
UpstreamOptions through_winhttp(std::chrono::milliseconds read_timeout = 10s) {
    UpstreamOptions o;
    o.connect_timeout = 2s;
    o.read_timeout = read_timeout;
    o.curl_for_plain_http = true;
    return o;
}

// Runs one coroutine on a runtime of its own to its end.
template <class T>
T run(std::function<net::awaitable<T>()> body) {
    // Each call gets a fresh io_context. io.run() returns once the coroutine and all its work are
    // done, and the completion handler rethrows any exception out of io.run(). So result is only
    // read after body's value has been stored.
    net::io_context io;
    std::optional<T> result;
    net::co_spawn(
        io, [&]() -> net::awaitable<void> { result.emplace(co_await body()); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*result);
}

// Polls every 10 ms for up to 5 s, then checks once more after the deadline so a late change is
// still seen.
bool wait_until(const std::function<bool()>& done) {
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        if (done()) return true;
    }
    return done();
}

TEST(WinHttpUpstream, SendsTheRequestAsGivenAndStreamsEachPieceAsItArrives) {
    // The body runs to the end of the connection. (Wine's WinHTTP holds a
    // chunk back until the next chunk's size line has arrived.)
    LocalHttpServer server([](const auto&) {
        // The head and the first event are sent at once and the second event 400 ms later, so each
        // can be seen arriving on its own.
        return ScriptedReply{{{0ms, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Request-Id: Ab1\r\n"
                                    "Connection: close\r\n\r\ndata: 1\n\n"},
                              {400ms, "data: 2\n\n"}},
                             false};
    });
    auto client = make_upstream_client(through_winhttp());
    ASSERT_TRUE(client) << client.error();
    struct Seen {
        unsigned status = 0;
        std::optional<std::string> request_id;
        std::vector<std::string> pieces;
        bool ended = false;
    };
    auto seen = run<Seen>([&]() -> net::awaitable<Seen> {
        Seen s;
        // Headers are given in order. The last field is the cancel handle, which is absent here.
        UpstreamRequest request{"POST", server.url("/v1/responses?stream=true"),
                                {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}, {"x-b", "2"}},
                                "{\"model\":\"m\"}", nullptr};
        auto reply = co_await (*client)->send(std::move(request));
        if (!reply) co_return s;
        s.status = (*reply)->status;
        if (auto id = (*reply)->header("x-request-id")) s.request_id = std::string(*id);
        for (;;) {
            std::string piece;
            // An error ends the loop without marking the end. Empty pieces are skipped, and
            // Read::end sets ended.
            auto r = co_await (*reply)->read_some(piece);
            if (!r) break;
            if (!piece.empty()) s.pieces.push_back(piece);
            if (*r == UpstreamReply::Read::end) {
                s.ended = true;
                break;
            }
        }
        co_return s;
    });
    EXPECT_EQ(seen.status, 200u);
    EXPECT_EQ(seen.request_id, "Ab1");
    // Receiving two pieces rather than one joined text shows that each event was passed on as it
    // arrived.
    EXPECT_EQ(seen.pieces, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n"}));
    EXPECT_TRUE(seen.ended);

    const auto request = server.requests().at(0);
    EXPECT_TRUE(request.head.starts_with("POST /v1/responses?stream=true HTTP/1.1\r\n")) << request.head;
    EXPECT_EQ(request.body, "{\"model\":\"m\"}");
    // These are positions in the recorded head. The client must keep the given header order and
    // add accept-encoding: gzip itself.
    const auto at = [&](std::string_view text) { return request.head.find(text); };
    EXPECT_LT(at("Authorization: Bearer k\r\n"), at("Content-Type: application/json\r\n"));
    EXPECT_LT(at("Content-Type: application/json\r\n"), at("x-b: 2\r\n"));
    EXPECT_NE(at("accept-encoding: gzip\r\n"), std::string::npos);
}

TEST(WinHttpUpstream, GzipIsDecoded) {
    // 50,000 bytes of one letter compress to far fewer, so a body that came back undecoded would
    // not match.
    const std::string text(50'000, 'z');
    LocalHttpServer gzipped([&](const auto&) {
        return LocalHttpServer::reply(200, {"Content-Encoding: gzip"}, gzip_text(text));
    });
    auto client = make_upstream_client(through_winhttp());
    ASSERT_TRUE(client) << client.error();

    auto body = run<Expected<WholeBody, TransportFailure>>([&]() -> net::awaitable<Expected<WholeBody, TransportFailure>> {
        // Named, not a temporary: GCC 12 mishandles temporaries in a co_await's operands.
        UpstreamRequest request{"GET", gzipped.url("/f"), {}, {}, nullptr};
        auto reply = co_await (*client)->send(std::move(request));
        if (!reply) co_return Unexpected<TransportFailure>(reply.error());
        // Once the body is decoded, the reply no longer carries the content-encoding header.
        EXPECT_FALSE((*reply)->header("content-encoding"));
        // read_whole collects the body up to 1 << 20 bytes.
        co_return co_await read_whole(**reply, 1 << 20);
    });
    ASSERT_TRUE(body) << body.error().detail;
    EXPECT_EQ(body->text, text);
}

TEST(WinHttpUpstream, FailuresAreSorted) {
    testing::RefusingPort refusing;
    LocalHttpServer silent([](const auto&) { return ScriptedReply{{}, true}; });
    auto client = make_upstream_client(through_winhttp(700ms));
    ASSERT_TRUE(client) << client.error();
    struct Case {
        std::string url;
        TransportFailure::Kind kind;
    };
    // A refused port must fail as connect. A server that never answers must fail as timeout once
    // the 700 ms read timeout passes.
    const Case cases[] = {
        {refusing.origin() + "/v1/models", TransportFailure::Kind::connect},
        {silent.url("/v1/models"), TransportFailure::Kind::timeout},
    };
    for (const auto& c : cases) {
        auto sent = run<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>>(
            [&]() -> net::awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> {
                UpstreamRequest request{"GET", c.url, {}, {}, nullptr};
                co_return co_await (*client)->send(std::move(request));
            });
        ASSERT_FALSE(sent) << c.url;
        EXPECT_EQ(sent.error().kind, c.kind) << c.url << ": " << sent.error().detail;
    }
}

TEST(WinHttpUpstream, ACancelledRequestEndsAtOnceAndLetsGoOfItsConnection) {
    // One server that never answers, one that streams an event every 200 ms.
    LocalHttpServer silent([](const auto&) { return ScriptedReply{{}, true}; });
    // 150 events 200 ms apart take 30 s, and the read timeout is 60 s. So only the cancel after
    // 700 ms can end either request within the 5 s bound.
    LocalHttpServer streaming([](const auto&) {
        ScriptedReply r{{{0ms, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"}}, false};
        for (int i = 0; i < 150; ++i) r.parts.emplace_back(200ms, "data: " + std::to_string(i) + "\n\n");
        return r;
    });
    auto client = make_upstream_client(through_winhttp(60s));
    ASSERT_TRUE(client) << client.error();

    // The same client serves both servers in turn.
    for (auto* server : {&silent, &streaming}) {
        const auto start = Clock::now();
        auto failure = run<std::optional<TransportFailure>>([&]() -> net::awaitable<std::optional<TransportFailure>> {
            // The cancel handle is shared between the timer's handler and the request. The handler
            // ignores its error code and cancels in every case.
            auto cancel = std::make_shared<UpstreamCancel>();
            net::steady_timer timer(co_await net::this_coro::executor, 700ms);
            timer.async_wait([cancel](boost::system::error_code) { cancel->cancel(); });
            UpstreamRequest request{"GET", server->url("/v1/events"), {}, {}, cancel};
            auto reply = co_await (*client)->send(std::move(request));
            if (!reply) co_return reply.error();
            for (;;) {
                std::string piece;
                auto r = co_await (*reply)->read_some(piece);
                if (!r) co_return r.error();
                if (*r == UpstreamReply::Read::end) co_return std::nullopt;
            }
        });
        // A cancelled request must end in a failure, from either the send or a read, and never in
        // a clean end.
        ASSERT_TRUE(failure);
        EXPECT_LT(Clock::now() - start, 5s);
    }
    // The transfer ended and closed its connection: the server's next write
    // found it gone. (A server that stays silent keeps Wine's receive, and
    // its connection, until the receive timeout whatever is closed; Windows
    // ends an asynchronous request in progress when it is closed.)
    EXPECT_TRUE(wait_until([&] { return streaming.finished() == 1; }));
}

}  // namespace
}  // namespace vorn::bridge
