// The web-service client keeps its connections: requests one after another
// share one, over plain HTTP and over TLS, while each request keeps its own
// timeouts and a caller that stops still ends its transfer.
#include "service/http_client.hpp"

#include "fakes/fake_web_service.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/tls_front.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vorn::service::HttpClientOptions;
using vorn::service::HttpRequest;
using vorn::service::TransportError;
using vorn::testing::FakeReply;
using vorn::testing::FakeWebService;
using vorn::testing::TempDir;
using vorn::testing::TlsFront;
using Clock = std::chrono::steady_clock;

namespace {

// The fake web service, plain or behind TLS, and a client that trusts the
// TLS front's own CA and nothing else it does not already.
struct Service {
    explicit Service(bool tls) {
        fake.on("GET", "/api/status", FakeReply::ok(vorn::json::object{{"system_name", "Vorn"}}));
        if (tls) front.emplace(fake.port(), folder.path());
    }
    std::string url(const std::string& path) const { return front ? front->url(path) : fake.origin() + path; }
    HttpClientOptions options() const {
        HttpClientOptions o;
        o.connect_timeout = 5s;
        o.total_timeout = 20s;
        if (front) o.ca_file = front->ca_file();
        return o;
    }
    // Connections the client opened: at the TLS front when there is one.
    std::size_t connections() const { return front ? front->connections() : fake.connections(); }

    TempDir folder;
    FakeWebService fake;
    std::optional<TlsFront> front;
};

const char* road(bool tls) { return tls ? "https" : "http"; }

TEST(HttpClientConnections, RequestsOneAfterAnotherShareOneConnection) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(road(tls));
        Service service(tls);
        auto client = vorn::service::make_curl_http_client(service.options());
        for (int i = 0; i < 20; ++i) {
            auto reply = client->send({"GET", service.url("/api/status"), {}, {}});
            ASSERT_TRUE(reply) << i << ": " << reply.error().detail;
            EXPECT_EQ(reply->status, 200);
        }
        EXPECT_EQ(service.connections(), 1u);
        EXPECT_EQ(service.fake.connections(), 1u);
    }
}

// Requests at once each get a connection of their own; afterwards those
// connections serve the next requests instead of new ones.
TEST(HttpClientConnections, RequestsAtOnceEachHaveTheirOwnAndKeepThem) {
    constexpr int kThreads = 6;
    Service service(true);
    service.fake.on("GET", "/slow", [] {
        FakeReply r = FakeReply::ok(vorn::json::object{{"slow", true}});
        r.delay_ms = 200;  // long enough for all of them to be under way together
        return r;
    }());
    auto client = vorn::service::make_curl_http_client(service.options());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto reply = client->send({"GET", service.url("/slow"), {}, {}});
            if (reply && reply->status == 200) ++good;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads);
    const auto opened = service.connections();
    EXPECT_LE(opened, static_cast<std::size_t>(kThreads));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(client->send({"GET", service.url("/api/status"), {}, {}}));
    EXPECT_EQ(service.connections(), opened);
}

// A caller that stops at the head ends the transfer at once, though the body
// is seconds away; a request past its own time limit fails on time although
// its connection was a kept one. The client goes on working after either.
TEST(HttpClientConnections, StoppingAndTimeLimitsStillEndTransfersOnKeptConnections) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(road(tls));
        Service service(tls);
        FakeReply slow_body = FakeReply::text(200, std::string(1000, 'x'));
        slow_body.body_delay_ms = 5000;
        service.fake.on("GET", "/slow-body", slow_body);
        FakeReply slow_head = FakeReply::ok(vorn::json::object{});
        slow_head.delay_ms = 5000;
        service.fake.on("GET", "/slow-head", slow_head);
        auto client = vorn::service::make_curl_http_client(service.options());
        ASSERT_TRUE(client->send({"GET", service.url("/api/status"), {}, {}}));

        auto start = Clock::now();
        long status = 0;
        auto stopped = client->send_streaming(
            {"GET", service.url("/slow-body"), {}, {}},
            [&](long s, const auto&) {
                status = s;
                return false;
            },
            [](std::string_view) { return true; });
        EXPECT_TRUE(stopped);
        EXPECT_EQ(status, 200);
        EXPECT_LT(Clock::now() - start, 3s) << "the transfer went on after the caller stopped";

        HttpRequest limited{"GET", service.url("/slow-head"), {}, {}};
        limited.timeout = 300ms;
        start = Clock::now();
        auto timed_out = client->send(limited);
        ASSERT_FALSE(timed_out);
        EXPECT_EQ(timed_out.error().kind, TransportError::timeout);
        EXPECT_LT(Clock::now() - start, 3s);

        auto after = client->send({"GET", service.url("/api/status"), {}, {}});
        ASSERT_TRUE(after) << after.error().detail;
        EXPECT_EQ(after->status, 200);
    }
}

// A connection the client had to drop (a stopped transfer) is replaced by one
// that resumes the TLS session instead of a full handshake.
TEST(HttpClientConnections, ANewConnectionResumesTheTlsSession) {
    Service service(true);
    FakeReply slow_body = FakeReply::text(200, std::string(1000, 'x'));
    slow_body.body_delay_ms = 5000;
    service.fake.on("GET", "/slow-body", slow_body);
    auto client = vorn::service::make_curl_http_client(service.options());
    ASSERT_TRUE(client->send({"GET", service.url("/api/status"), {}, {}}));
    EXPECT_TRUE(client->send_streaming({"GET", service.url("/slow-body"), {}, {}},
                                       [](long, const auto&) { return false; }, [](std::string_view) { return true; }));
    ASSERT_TRUE(client->send({"GET", service.url("/api/status"), {}, {}}));
    EXPECT_EQ(service.connections(), 2u);
    EXPECT_EQ(service.front->resumed(), 1u);
}

}  // namespace
