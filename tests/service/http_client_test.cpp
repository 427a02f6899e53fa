/*
 * Drives the system HTTP client from make_system_http_client against LocalHttpServer, whose reply
 * to each request is a script of timed parts. With it a test can stall, trickle, chunk or redirect
 * a reply and then read back the request heads the server received. The tests cover how headers
 * are passed through, how transport errors are classified, the read timeout against the total
 * timeout, the body cap, streaming callbacks that stop early, the download redirect rule with its
 * dropping of credentials, use from many threads, and gzip decoding.
 */
#include "service/http_client.hpp"

#include "local_http_server.hpp"
#include "fakes/gzip_text.hpp"
#include "fakes/refusing_port.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using vorn::service::HttpClientOptions;
using vorn::service::HttpRequest;
using vorn::service::RedirectRule;
using vorn::service::TransportError;
using vorn::testing::gzip_text;
using vorn::testing::LocalHttpServer;
using vorn::testing::ScriptedReply;

namespace {

// Short connect and total limits, so the failing cases end within a few seconds.
HttpClientOptions quick_options() {
    HttpClientOptions o;
    o.connect_timeout = 2s;
    o.total_timeout = 5s;
    return o;
}

// As the service's download client: redirects followed under the download rule.
HttpClientOptions download_options() {
    // No total limit is set here. The read timeout bounds each wait, and redirects follow
    // RedirectRule::download.
    HttpClientOptions o;
    o.connect_timeout = 2s;
    o.read_timeout = 60s;
    o.redirects = RedirectRule::download;
    return o;
}

// Lowercases ASCII byte by byte, so a header can be found whatever case the transport wrote its
// name in.
std::string utf8_lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits the request head at each CRLF. The first line is the request line, and each later line is
// one header.
std::vector<std::string> head_lines(const std::string& head) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < head.size();) {
        auto end = head.find("\r\n", at);
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace

TEST(HttpClient, SendsExactlyTheGivenHeadersAndReadsStatusHeadersAndBody) {
    LocalHttpServer server([](const auto&) {
        // The trailing space and the two Set-Cookie spellings check that values are trimmed, that
        // names come back lowercased and that repeated headers stay separate.
        return LocalHttpServer::reply(201, {"X-Thing: a b ", "Set-Cookie: s=1", "set-cookie: t=2"}, "{\"ok\":true}");
    });
    auto client = vorn::service::make_system_http_client(quick_options());
    HttpRequest request{"POST", server.url("/api/x?q=1"), {{"accept", "application/json"}, {"New-Api-User", "42"},
                                                           {"user-agent", "VornCodexLauncher/1"}},
                        std::string(2u << 20, 'b')};
    auto reply = client->send(request);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "{\"ok\":true}");
    // The trailing space is trimmed, so "a b " comes back as "a b".
    EXPECT_EQ(reply->header("x-thing"), "a b");
    std::vector<std::string> cookies;
    for (const auto& [name, value] : reply->headers) {
        if (name == "set-cookie") cookies.push_back(value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"s=1", "t=2"}));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, request.body);
    auto lines = head_lines(seen[0].head);
    EXPECT_EQ(lines[0], "POST /api/x?q=1 HTTP/1.1");
    // Our headers in our order; the transport adds only Host, Content-Length
    // and (WinHTTP) a keep-alive Connection header.
    std::vector<std::string> ours;
    std::set<std::string> added;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The header name is the text before the first colon. Headers the transport adds are set
        // aside, and the rest keep their order.
        const std::string name = lines[i].substr(0, lines[i].find(':'));
        if (name == "Host" || name == "Content-Length" || name == "Connection") {
            added.insert(name);
        } else {
            ours.push_back(name);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"accept", "New-Api-User", "user-agent"}));
    // Connection may appear but is not required.
    EXPECT_TRUE(added.contains("Host") && added.contains("Content-Length"));
}

TEST(HttpClient, TransportFailuresAreClassified) {
    auto client = vorn::service::make_system_http_client(quick_options());

    vorn::testing::RefusingPort refusing;
    auto refused = client->send({"GET", refusing.origin() + "/", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TransportError::connect);

    LocalHttpServer slow([](const auto&) {
        auto r = LocalHttpServer::reply(200, {}, "late");
        // The first part is held back 3s, well past the 300ms total limit set below.
        r.parts[0].first = 3s;
        return r;
    });
    auto options = quick_options();
    options.total_timeout = 300ms;
    auto timed_out = vorn::service::make_system_http_client(options)->send({"GET", slow.url("/"), {}, {}});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, TransportError::timeout);

    // A CR LF inside a header value would split it into a second header, so the client must refuse
    // it and classify it as other.
    auto injected = client->send({"GET", slow.url("/"), {{"cookie", "session=a\r\nX-Evil: 1"}}, {}});
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind, TransportError::other);
}

TEST(HttpClient, ReadTimeoutLimitsEachWaitNotTheWholeTransfer) {
    auto options = quick_options();
    // The trickle case below takes 4 × 600ms = 2.4s and must succeed, so a total of 0ms cannot act
    // as a limit here.
    options.total_timeout = 0ms;
    options.read_timeout = 1500ms;
    auto client = vorn::service::make_system_http_client(options);

    // Head, then silence: the wait for the body runs out.
    LocalHttpServer stalled([](const auto&) {
        // Announces 10 bytes but sends 3, so the client then waits on bytes that never come until
        // the 1500ms read limit ends it.
        return ScriptedReply{{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}, true};
    });
    auto stalled_reply = client->send({"GET", stalled.url("/"), {}, {}});
    ASSERT_FALSE(stalled_reply);
    EXPECT_EQ(stalled_reply.error().kind, TransportError::timeout) << stalled_reply.error().detail;

    // Steady data for longer than one read timeout in total is fine.
    LocalHttpServer trickle([](const auto&) {
        ScriptedReply r{{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"}}, false};
        // Each gap of 600ms is under the 1500ms read limit, while the 2.4s in all is over it.
        for (int i = 0; i < 4; ++i) r.parts.emplace_back(600ms, "x");
        return r;
    });
    auto trickled = client->send({"GET", trickle.url("/"), {}, {}});
    ASSERT_TRUE(trickled) << trickled.error().detail;
    EXPECT_EQ(trickled->body, "xxxx");
}

TEST(HttpClient, BodyCapCountsBytesWhetherOrNotALengthIsAnnounced) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        bool accepted;
    };
    const Case cases[] = {
        {"at the cap", 1000, false, true},
        {"one over, announced", 1001, false, false},
        {"at the cap, chunked", 1000, true, true},
        {"one over, chunked", 1001, true, false},
    };
    auto options = quick_options();
    // The cap is 1000: a 1000-byte body passes and a 1001-byte body fails, both with a
    // Content-Length and chunked, so the check cannot rest on the announced length.
    options.max_body = 1000;
    auto client = vorn::service::make_system_http_client(options);
    for (const auto& c : cases) {
        LocalHttpServer server([&](const auto&) {
            std::string body(c.size, 'z');
            if (!c.chunked) return LocalHttpServer::reply(200, {}, body);
            char size_line[32];
            // The chunk size is written in hex: 1000 gives "3e8" and 1001 gives "3e9".
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
            // One data chunk, then the zero-length chunk that ends the body.
            return ScriptedReply{{{0ms, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                            std::string(size_line) + body + "\r\n0\r\n\r\n"}},
                                 false};
        });
        auto reply = client->send({"GET", server.url("/"), {}, {}});
        EXPECT_EQ(bool(reply), c.accepted) << c.name;
        // Each check runs only when the outcome matched, so it reads the alternative the result
        // actually holds.
        if (c.accepted && reply) {
            EXPECT_EQ(reply->body.size(), c.size) << c.name;
        }
        if (!c.accepted && !reply) {
            EXPECT_EQ(reply.error().kind, TransportError::too_large) << c.name;
        }
    }
}

TEST(HttpClient, StreamingLetsTheCallerStopAtTheHead) {
    LocalHttpServer server([](const auto& request) {
        if (request.head.find("/busy") != std::string::npos) {
            // Announces 5 body bytes and never sends them, so only stopping at the head lets the
            // call return at once.
            return ScriptedReply{{{0ms, "HTTP/1.1 429 Too Many\r\nRetry-After: 3\r\nContent-Length: 5\r\n\r\n"}}, true};
        }
        return ScriptedReply{{{0ms, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n"},
                              {50ms, "data: 2\n\n"}},
                             false};
    });
    auto client = vorn::service::make_system_http_client(quick_options());

    long status = 0;
    std::string body;
    auto stopped = client->send_streaming(
        {"GET", server.url("/busy"), {}, {}},
        [&](long s, const auto& headers) {
            status = s;
            EXPECT_EQ(headers.at(0).first, "retry-after");
            return false;
        },
        [&](std::string_view chunk) {
            body += chunk;
            return true;
        });
    EXPECT_TRUE(stopped);  // no need to wait for a body that never comes
    EXPECT_EQ(status, 429);
    EXPECT_EQ(body, "");

    auto streamed = client->send_streaming(
        {"GET", server.url("/events"), {}, {}}, [&](long s, const auto&) { return (status = s), true; },
        [&](std::string_view chunk) {
            body += chunk;
            return true;
        });
    EXPECT_TRUE(streamed);
    EXPECT_EQ(status, 200);
    // Both events arrive, the second 50ms later, joined in the order they came.
    EXPECT_EQ(body, "data: 1\n\ndata: 2\n\n");
}

TEST(HttpClient, DownloadRedirectRule) {
    struct Case {
        const char* url;
        int visited;
        bool allowed;
    };
    const Case cases[] = {
        {"https://cdn.example/file.zip", 1, true},  {"https://cdn.example/file.zip", 2, true},
        {"https://cdn.example/file.zip", 3, false}, {"http://127.0.0.1:8080/f", 1, true},
        {"http://localhost/f", 1, true},            {"http://LOCALHOST/f", 1, true},
        {"http://[::1]/f", 1, false},               {"http://cdn.example/f", 1, false},
        {"ftp://cdn.example/f", 1, false},          {"not a url", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorn::service::download_redirect_allowed(c.url, c.visited), c.allowed) << c.url << " " << c.visited;
    }
}

TEST(HttpClient, DownloadClientFollowsAtMostTwoRedirectsAndDropsCredentialsOffSite) {
    LocalHttpServer server([](const auto& request) {
        // Takes the path from the request line, from after "GET " (4 characters) up to the next
        // space.
        auto path = request.head.substr(4, request.head.find(' ', 4) - 4);
        if (path.starts_with("/hop/")) {
            // /hop/n redirects to /hop/n-1 until /hop/0 serves the file, so /hop/2 costs two
            // redirects.
            int n = std::stoi(path.substr(5));
            if (n > 0) return LocalHttpServer::reply(302, {"Location: /hop/" + std::to_string(n - 1)}, "");
            return LocalHttpServer::reply(200, {}, "file");
        }
        if (path == "/away") return LocalHttpServer::reply(302, {"Location: http://downloads.invalid/f"}, "");
        return LocalHttpServer::reply(404, {}, "");
    });
    auto client = vorn::service::make_system_http_client(download_options());

    auto two = client->send({"GET", server.url("/hop/2"), {{"authorization", "Bearer k"}}, {}});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->status, 200);
    EXPECT_EQ(two->body, "file");
    auto seen = server.requests();
    // /hop/2, /hop/1 and /hop/0 make 3 requests, and the last still carries authorization because
    // it goes to the same origin.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2].head.find("authorization: Bearer k"), std::string::npos);  // same site keeps it

    // /hop/3 needs three redirects. The rule refuses the third, so the 302 from /hop/1 that points
    // to /hop/0 comes back as the reply.
    auto three = client->send({"GET", server.url("/hop/3"), {}, {}});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->status, 302);  // the third redirect is handed back
    EXPECT_EQ(three->header("location"), "/hop/0");

    auto away = client->send({"GET", server.url("/away"), {}, {}});
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 302);  // plain http elsewhere is not followed

    // Another site (localhost, another port) gets no credentials.
    LocalHttpServer other([](const auto&) { return LocalHttpServer::reply(200, {}, "elsewhere"); });
    LocalHttpServer sender([&](const auto&) {
        // localhost on another port is allowed by the rule but is a different origin, so
        // Authorization and Cookie must both be dropped.
        return LocalHttpServer::reply(307, {"Location: http://localhost:" + std::to_string(other.port()) + "/f"}, "");
    });
    auto moved = client->send({"GET", sender.url("/"), {{"Authorization", "Bearer k"}, {"Cookie", "s=1"}}, {}});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->body, "elsewhere");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].head.find("Bearer"), std::string::npos);
    EXPECT_EQ(other.requests()[0].head.find("Cookie"), std::string::npos);

    // Streaming sees only the final reply's head.
    std::vector<long> heads;
    std::string body;
    // /hop/1 is redirected once, and the head callback runs only for the final 200, never for the
    // 302.
    auto streamed = client->send_streaming(
        {"GET", server.url("/hop/1"), {}, {}}, [&](long s, const auto&) { return heads.push_back(s), true; },
        [&](std::string_view chunk) { return body += chunk, true; });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(heads, std::vector<long>{200});
    EXPECT_EQ(body, "file");

    // quick_options leaves the redirect rule at its default, under which the 302 is returned as it
    // is.
    auto api = vorn::service::make_system_http_client(quick_options());
    auto unfollowed = api->send({"GET", server.url("/hop/1"), {}, {}});
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status, 302);
}

TEST(HttpClient, OneClientServesManyThreadsAndSurvivesThrowingCallbacks) {
    // Echoes the request body, so each thread can tell its own reply from the others'.
    LocalHttpServer server([](const auto& request) { return LocalHttpServer::reply(200, {}, request.body); });
    auto client = vorn::service::make_system_http_client(quick_options());
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // 4 threads send 5 requests each, so 20 distinct bodies of the form "t-i" are expected back.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string body = std::to_string(t) + "-" + std::to_string(i);
                auto reply = client->send({"POST", server.url("/echo"), {}, body});
                if (reply && reply->body == body) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 20);

    // An exception thrown by the head callback must come out of send_streaming to the caller.
    EXPECT_THROW(client->send_streaming(
                     {"GET", server.url("/"), {}, {}}, [](long, const auto&) -> bool { throw std::runtime_error("x"); },
                     [](std::string_view) { return true; }),
                 std::runtime_error);
}

TEST(HttpClient, GzipIsAskedForAndDecodedOnlyWhenTheRequestLeavesItOpen) {
    const std::string first(70'000, 'a');
    // 70,000 bytes of 'a' plus "tail", compressed with gzip.
    const std::string encoded = gzip_text(first + "tail");
    LocalHttpServer server([&](const auto&) {
        return LocalHttpServer::reply(200, {"Content-Encoding: gzip"}, encoded);
    });
    auto options = quick_options();
    options.gzip = true;
    auto client = vorn::service::make_system_http_client(options);

    // With the gzip option on and no accept-encoding from the caller, the client asks for gzip
    // itself and decodes the reply.
    auto decoded = client->send({"GET", server.url("/"), {}, {}});
    ASSERT_TRUE(decoded) << decoded.error().detail;
    EXPECT_EQ(decoded->body, first + "tail");
    EXPECT_NE(utf8_lower(server.requests().at(0).head).find("accept-encoding: gzip"), std::string::npos);

    // Once the caller sets accept-encoding, the client hands back the body still encoded.
    auto raw = client->send({"GET", server.url("/"), {{"accept-encoding", "gzip"}}, {}});
    ASSERT_TRUE(raw) << raw.error().detail;
    EXPECT_EQ(raw->body, encoded);

    // The cap counts decoded bytes.
    options.max_body = 1000;
    // The decoded text is 70,004 bytes, over the 1000 cap, so the call fails with too_large.
    auto capped = vorn::service::make_system_http_client(options)->send({"GET", server.url("/"), {}, {}});
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, TransportError::too_large);
}
