// The bridge keeps its connections to the web service on every road (the
// pooled plain-HTTP client, the system's client, libcurl or WinHTTP, over
// plain HTTP and, on Linux, over TLS): requests
// one after another share one, requests at once each have their own and keep
// it, and a caller that leaves or a silent service still ends a transfer that
// runs on a kept connection.
#include "server_support.hpp"

#include "fakes/temp_dir.hpp"
#ifndef _WIN32
#include "fakes/tls_front.hpp"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Road {
    const char* name;
    bool system;  // the system's client rather than the pooled one
    bool tls;     // behind the TLS front
};

constexpr Road kRoads[] = {
    {"pooled http", false, false},
    {"system client, http", true, false},
#ifndef _WIN32
    {"system client, https", true, true},  // the TLS front is Linux's
#endif
};

// The fake web service as one road reaches it.
struct Upstream {
    Upstream(const Road& road, FakeUpstream::Script script) : fake(std::move(script)) {
#ifndef _WIN32
        if (road.tls) front.emplace(fake.port(), folder.path());
        if (front) options.ca_file = front->ca_file();
#endif
        options.curl_for_plain_http = road.system;
    }
#ifndef _WIN32
    std::string origin() const { return front ? front->origin() : fake.origin(); }
    std::size_t tls_connections() const { return front ? front->connections() : fake.connections(); }
#else
    std::string origin() const { return fake.origin(); }
    std::size_t tls_connections() const { return fake.connections(); }
#endif

    TempDir folder;
    FakeUpstream fake;
#ifndef _WIN32
    std::optional<TlsFront> front;
#endif
    bridge::UpstreamOptions options;
};

TEST(BridgeUpstreamConnections, RequestsOneAfterAnotherShareOneConnection) {
    for (const auto& road : kRoads) {
        SCOPED_TRACE(road.name);
        Upstream upstream(road, FakeUpstream::echo);
        TestBridge bridge(upstream.origin(), upstream.options);
        for (int i = 0; i < 20; ++i) {
            auto reply = call(bridge.port, "GET", "/v1/models", local_headers());
            ASSERT_EQ(reply.status, 200u) << i << ": " << reply.body;
        }
        EXPECT_EQ(upstream.fake.connections(), 1u);
        EXPECT_EQ(upstream.tls_connections(), 1u);
    }
}

// Callers at once: each transfer runs on a connection of its own, all of them
// together; afterwards those connections serve the next requests.
TEST(BridgeUpstreamConnections, TransfersAtOnceEachHaveTheirOwnAndKeepThem) {
    constexpr std::size_t kCallers = 6;
    for (const auto& road : kRoads) {
        SCOPED_TRACE(road.name);
        auto gate = std::make_shared<Gate>();
        Upstream upstream(road, [gate](const RecordedRequest& request) {
            if (request.target != "/v1/held") return FakeUpstream::echo(request);
            ScriptedReply r;
            r.headers = {{"Content-Type", "text/event-stream"}};
            r.pieces = {"data: one\n\n", "data: two\n\n"};
            r.gates = {{1, gate}};
            return r;
        });
        TestBridge bridge(upstream.origin(), upstream.options);
        std::atomic<std::size_t> whole{0};
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                auto reply = call(bridge.port, "GET", "/v1/held", local_headers());
                if (reply.status == 200 && reply.complete && reply.body == "data: one\n\ndata: two\n\n") ++whole;
            });
        }
        // Every transfer is under way before any may end.
        const bool all_arrived = upstream.fake.wait_requests(kCallers, 10s);
        gate->open();
        for (auto& c : callers) c.join();
        ASSERT_TRUE(all_arrived);
        EXPECT_EQ(whole.load(), kCallers);
        const auto opened = upstream.fake.connections();
        EXPECT_EQ(opened, kCallers);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(call(bridge.port, "GET", "/v1/models", local_headers()).status, 200u);
        EXPECT_EQ(upstream.fake.connections(), opened);
    }
}

// A caller that leaves an endless stream ends its upstream transfer, and a
// service that stays silent runs into the read timeout, on a connection that
// was kept from an earlier request; the bridge goes on working after both.
TEST(BridgeUpstreamConnections, LeavingAndTimeoutsStillEndTransfersOnKeptConnections) {
    for (const auto& road : kRoads) {
        SCOPED_TRACE(road.name);
        Upstream upstream(road, [](const RecordedRequest& request) {
            ScriptedReply r;
            if (request.target == "/v1/silent") {
                r.no_reply = true;
            } else if (request.target == "/v1/endless") {
                r.headers = {{"Content-Type", "text/event-stream"}};
                r.pieces = {"data: tick\n\n"};
                r.endless = true;
            } else {
                r = FakeUpstream::echo(request);
            }
            return r;
        });
        upstream.options.read_timeout = 1s;
        TestBridge bridge(upstream.origin(), upstream.options);
        ASSERT_EQ(call(bridge.port, "GET", "/v1/models", local_headers()).status, 200u);

        {
            net::io_context io;
            auto socket = connect_to(bridge.port, io);
            net::write(socket, net::buffer(std::string("GET /v1/endless HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            parser.body_limit(boost::none);
            http::read_header(socket, buffer, parser);
            EXPECT_EQ(parser.get().result_int(), 200u);
        }  // the caller leaves
        EXPECT_TRUE(upstream.fake.wait_hung_up(1, 10s)) << "the upstream transfer went on";

        auto start = Clock::now();
        auto silent = call(bridge.port, "GET", "/v1/silent", local_headers());
        EXPECT_EQ(silent.status, 502u);
        EXPECT_LT(Clock::now() - start, 5s);

        auto after = call(bridge.port, "GET", "/v1/models", local_headers());
        EXPECT_EQ(after.status, 200u);
        EXPECT_EQ(upstream.fake.requests().size(), 4u);
    }
}

#ifndef _WIN32
// A connection the bridge had to drop is replaced by one that resumes the TLS
// session instead of a full handshake.
TEST(BridgeUpstreamConnections, ANewConnectionResumesTheTlsSession) {
    Upstream upstream(kRoads[2], [](const RecordedRequest& request) {
        ScriptedReply r = FakeUpstream::echo(request);
        if (request.target == "/v1/once") r.headers.emplace_back("Connection", "close");
        return r;
    });
    TestBridge bridge(upstream.origin(), upstream.options);
    ASSERT_EQ(call(bridge.port, "GET", "/v1/once", local_headers()).status, 200u);
    ASSERT_EQ(call(bridge.port, "GET", "/v1/models", local_headers()).status, 200u);
    EXPECT_EQ(upstream.front->connections(), 2u);
    EXPECT_EQ(upstream.front->resumed(), 1u);
}
#endif

}  // namespace
}  // namespace vorn::testing
