// The bridge over real sockets on 127.0.0.1: the caller checks, the body
// limit, the identity reply and the pass-through road against a fake service.
#include "bridge/mod/checks.hpp"
#include "server_support.hpp"
#include "fakes/refusing_port.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::testing {
namespace {

// The message a refused caller receives; the 403 test compares the whole error body against it, so
// it must match the bridge's text exactly.
constexpr std::string_view kForeignCaller = "Vorn 的本机转换服务只接受这台电脑上的程序。";

// Builds the error body the bridge is expected to send, {"error":{message,type,code,param}}. A
// missing code becomes JSON null and param is always null, so comparing whole values checks the
// null fields too.
json::value error_json(std::string_view message, std::string_view type, std::optional<std::string_view> code) {
    json::object inner;
    inner["message"] = message;
    inner["type"] = type;
    inner["code"] = code ? json::value(*code) : json::value(nullptr);
    inner["param"] = nullptr;
    json::object outer;
    outer["error"] = inner;
    return outer;
}

// The origin is given with a trailing "/ ", yet the identity body reports the plain origin, so the
// bridge trims it before reporting. The program log must hold exactly one start line, naming the
// port.
TEST(BridgeServer, IdentityAnswersEveryCallerAndOnlyGetOrHead) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin() + "/ ");
    EXPECT_EQ(bridge.address, "http://127.0.0.1:" + std::to_string(bridge.port) + "/v1");
    EXPECT_EQ(bridge.program_log->all(),
              std::vector<std::string>{"本机转换服务已启动，端口 " + std::to_string(bridge.port)});

    auto expected = "{\"name\":\"vorn-bridge\",\"version\":\"1.2.3\",\"upstream\":\"" + upstream.origin() + "\"}";
    // Local headers, then a foreign Host with a foreign Origin: both get the same 200 body, so the
    // identity route is answered before the caller check that gives 403 elsewhere.
    for (Headers headers : {local_headers(), Headers{{"Host", "evil.example"}, {"Origin", "https://evil.example"}}}) {
        auto reply = call(bridge.port, "GET", "/vorn/bridge", headers);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body, expected);
    }
    // HEAD reports the Content-Length of the GET body but sends no body.
    auto head = call(bridge.port, "HEAD", "/vorn/bridge", local_headers());
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-length"), std::to_string(expected.size()));
    EXPECT_EQ(head.body, "");

    // No request reaches the fake, so the bridge answers every identity call itself, including the
    // refused POST.
    auto post = call(bridge.port, "POST", "/vorn/bridge", local_headers(), "{}");
    EXPECT_EQ(post.status, 405u);
    EXPECT_TRUE(upstream.requests().empty());
}

TEST(BridgeServer, RefusesCallersFromElsewhereWithoutReadingTheBody) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    // Refused by the caller check: any Origin header, even "null" or an empty lowercase one;
    // "LOCALHOST" (so the host match is case-sensitive); a bare "[::1]"; a LAN address; and no
    // Host at all.
    const Headers refused[] = {
        {{"Host", "127.0.0.1"}, {"Origin", "null"}},
        {{"Host", "127.0.0.1"}, {"origin", ""}},
        {{"Host", "LOCALHOST"}},
        {{"Host", "[::1]"}},
        {{"Host", "192.168.0.2:17861"}},
        {},
    };
    for (auto headers : refused) {
        // The declared body never arrives: a reply proves it was not waited for.
        headers.emplace_back("Content-Length", "10");
        auto reply = call(bridge.port, "POST", "/v1/responses", headers);
        EXPECT_EQ(reply.status, 403u);
        EXPECT_EQ(reply.json(), error_json(kForeignCaller, "forbidden", std::nullopt));
    }
    // Accepted: "localhost" with or without a port, and the loopback addresses only when they
    // carry one. Each is forwarded, so exactly these four reach the fake and none of the six
    // refused ones do.
    for (std::string host : {"localhost", "localhost:9", "127.0.0.1:17861", "[::1]:17861"}) {
        auto reply = call(bridge.port, "GET", "/v1/models", {{"Host", host}});
        EXPECT_EQ(reply.status, 200u) << host;
    }
    EXPECT_EQ(upstream.requests().size(), 4u);
}

TEST(BridgeServer, BodyLimitIsNinetySixMebibytes) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    // A body of exactly kMaxRequestBody bytes passes; the echoing fake reports its size back.
    std::string body(bridge::kMaxRequestBody, 'x');
    auto accepted = call(bridge.port, "PUT", "/v1/files/big", local_headers(), body);
    EXPECT_EQ(accepted.status, 200u);
    EXPECT_EQ(accepted.json().at("size").as_int64(), static_cast<std::int64_t>(bridge::kMaxRequestBody));

    // One byte more is refused as soon as the length is declared.
    auto refused = call(bridge.port, "PUT", "/v1/files/big",
                        local_headers({{"Content-Length", std::to_string(bridge::kMaxRequestBody + 1)}}));
    EXPECT_EQ(refused.status, 413u);
    EXPECT_EQ(refused.json(), error_json("请求太大了。", "invalid_request_error", std::nullopt));

    // Without a declared length the limit holds while reading.
    net::io_context io;
    auto socket = connect_to(bridge.port, io);
    // With chunked framing no length is known up front, so the limit must be enforced while the
    // chunks are counted.
    std::string head = "POST /v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    net::write(socket, net::buffer(head));
    std::string chunk(1 << 20, 'y');
    char size[32];
    // Chunk-size line in hex: 1 << 20 gives "100000\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    beast::error_code ec;
    // 97 chunks of 1 MiB each make 97 MiB, one over the limit. The loop stops at the first write
    // error, since the bridge may stop reading once it has refused.
    for (int i = 0; i < 97 && !ec; ++i) {
        net::write(socket, net::buffer(std::string(size) + chunk + "\r\n"), ec);
    }
    beast::flat_buffer buffer;
    EXPECT_EQ(read_reply(socket, buffer).status, 413u);
    // Still one, from the accepted request: the oversized chunked body never reached the fake.
    EXPECT_EQ(upstream.requests().size(), 1u);
}

TEST(BridgeServer, AnswersExpectContinueAndRejectsHugeHeaders) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    net::io_context io;
    auto socket = connect_to(bridge.port, io);
    std::string head =
        "POST /v1/files HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
    net::write(socket, net::buffer(head));
    // The interim reply "HTTP/1.1 100 Continue\r\n\r\n" is exactly 25 bytes, so the read takes it
    // alone, before any final reply.
    std::string interim(25, '\0');
    net::read(socket, net::buffer(interim));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    net::write(socket, net::buffer(std::string("hello")));
    beast::flat_buffer buffer;
    auto reply = read_reply(socket, buffer);
    EXPECT_EQ(reply.status, 200u);
    // The fake receives the body but no Expect header: the bridge meets the expectation itself and
    // drops the header.
    EXPECT_EQ(upstream.requests().at(0).body, "hello");
    EXPECT_FALSE(upstream.requests().at(0).header("expect"));

    // A single 70 KiB header value is over the header size the bridge takes, giving 431.
    auto big = call(bridge.port, "GET", "/v1/models", local_headers({{"X-Big", std::string(70 * 1024, 'a')}}));
    EXPECT_EQ(big.status, 431u);
}

// Requests the parser would take but HTTP/1.1 forbids: their body is never
// read and nothing reaches the web service.
TEST(BridgeServer, RefusesDoubleHostsAndTransferCodingsOtherThanChunked) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    struct Case {
        const char* name;
        std::string target;
        Headers headers;
        std::string body;
        unsigned status;
    };
    // Two Host headers are refused even when both are loopback. Any transfer coding other than one
    // final chunked gives 400, except gzip under chunked, which gives 501.
    const Case cases[] = {
        {"a foreign second host", "/v1/models", {{"Host", "127.0.0.1"}, {"Host", "evil.example"}}, "", 400},
        {"two loopback hosts", "/vorn/bridge", {{"Host", "localhost"}, {"Host", "127.0.0.1"}}, "", 400},
        {"gzip alone", "/v1/files", local_headers({{"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}}), "hello",
         400},
        {"chunked twice", "/v1/files", local_headers({{"Transfer-Encoding", "chunked, chunked"}}),
         "5\r\nhello\r\n0\r\n\r\n", 400},
        {"gzip under chunked", "/v1/files", local_headers({{"Transfer-Encoding", "gzip, chunked"}}),
         "5\r\nhello\r\n0\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        auto reply = call(bridge.port, "POST", c.target, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.json().at("error").at("type"), "invalid_request_error") << c.name;
        // The body was never read, so the bridge closes the connection rather than reuse it.
        EXPECT_EQ(reply.header("connection"), "close") << c.name;
    }
    EXPECT_TRUE(upstream.requests().empty());

    // "Chunked" with a capital letter is accepted: the coding name is matched without regard to
    // case.
    auto chunked = call(bridge.port, "POST", "/v1/files", local_headers({{"Transfer-Encoding", "Chunked"}}),
                        "5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 200u);
    EXPECT_EQ(upstream.requests().at(0).body, "hello");
}

// Bodies that cannot be read whole: a malformed one is the caller's mistake
// (400), only one over the limit is too large (413), and one cut short by
// the caller closing has nobody left to answer. None reaches the web service.
TEST(BridgeServer, MalformedOrCutBodiesAreNotTooLarge) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    const std::string chunked = "POST /v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string sized = "POST /v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;        // sent as is
        bool caller_closes;         // then the caller closes its sending side
        std::optional<unsigned> status;  // nothing: closed without an answer
        std::string message;
    };
    const std::string malformed = "请求体的格式不对。";
    // A chunk whose data outruns its size, a size that is not hex, and a Content-Length in the
    // trailer are all malformed.
    const Case cases[] = {
        {"a chunk longer than its size", chunked + "3\r\nabcdef\r\n0\r\n\r\n", false, 400, malformed},
        {"a chunk size that is not hex", chunked + "zz\r\nabc\r\n0\r\n\r\n", false, 400, malformed},
        {"a trailer carrying Content-Length", chunked + "3\r\nabc\r\n0\r\nContent-Length: 3\r\n\r\n", false, 400,
         malformed},
        {"a chunk over the limit", chunked + "6000001\r\n", false, 413, "请求太大了。"},
        {"a sized body cut by the caller", sized + "only part", true, std::nullopt, ""},
        {"a chunked body cut by the caller", chunked + "a\r\nonly", true, std::nullopt, ""},
        {"a caller gone between chunks", chunked + "3\r\nabc\r\n", true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::io_context io;
        auto socket = connect_to(bridge.port, io);
        net::write(socket, net::buffer(c.request));
        // Half-close: the bridge reads end of input partway through the body while the socket can
        // still receive.
        if (c.caller_closes) socket.shutdown(tcp::socket::shutdown_send);
        // Everything the bridge sends until it closes.
        std::string received;
        beast::error_code ec;
        char in[4096];
        while (!ec) received.append(in, socket.read_some(net::buffer(in), ec));
        // Closed without an answer: nothing at all may have been written.
        if (!c.status) {
            EXPECT_EQ(received, "");
            continue;
        }
        beast::flat_buffer buffer;
        // Copies the received bytes into a buffer and parses them in one put. With eager parsing
        // the body is read too, so is_done means one complete reply.
        buffer.commit(net::buffer_copy(buffer.prepare(received.size()), net::buffer(received)));
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.put(buffer.data(), ec);
        ASSERT_TRUE(parser.is_done()) << received;
        EXPECT_EQ(parser.get().result_int(), *c.status);
        auto body = json::parse(parser.get().body());
        ASSERT_TRUE(body.parsed) << received;
        EXPECT_EQ(*body.parsed, error_json(c.message, "invalid_request_error", std::nullopt));
    }
    EXPECT_TRUE(upstream.requests().empty());
}

TEST(BridgeServer, PassThroughAddressesAndRefusedTargets) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    // Paths without /v1 are given that prefix, "/v1" alone is kept, and the query passes with its
    // percent-encoding untouched.
    const std::pair<std::string, std::string> forwarded[] = {
        {"/v1/models", "/v1/models"},
        {"/models", "/v1/models"},
        {"/v1", "/v1"},
        {"/models?group=a%20b&x=1", "/v1/models?group=a%20b&x=1"},
    };
    for (const auto& [target, expected] : forwarded) {
        auto reply = call(bridge.port, "GET", target, local_headers());
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(upstream.requests().back().target, expected);
    }
    auto before = upstream.requests().size();
    // Each of these is refused with 400, without reaching the fake: dot segments, whether plain,
    // percent-encoded, double-encoded or with an encoded slash; backslash separators; and an
    // absolute-form target.
    for (std::string target : {"/v1/../api/user/self", "/v1/%2e%2e/api/user", "/v1/%252e%252e/api",
                               "/v1/..%2fapi", "/v1\\..\\api", "http://127.0.0.1/v1/models"}) {
        auto reply = call(bridge.port, "GET", target, local_headers());
        EXPECT_EQ(reply.status, 400u) << target;
        EXPECT_EQ(reply.json().at("error").at("type"), "invalid_request_error");
    }
    EXPECT_EQ(upstream.requests().size(), before);
}

TEST(BridgeServer, PassThroughFiltersHeadersBothWays) {
    FakeUpstream upstream([](const RecordedRequest&) {
        ScriptedReply r;
        r.status = 418;
        // The reply mixes hop-by-hop fields (Keep-Alive, Upgrade, Trailer, TE) with end-to-end
        // ones, including a repeated Set-Cookie with another header between its two values.
        r.headers = {{"Content-Type", "text/plain"}, {"Keep-Alive", "timeout=5"}, {"Upgrade", "h2c"},
                     {"Trailer", "x-t"},            {"TE", "trailers"},         {"Set-Cookie", "a=1"},
                     {"X-Upstream", "yes"},         {"Set-Cookie", "b=2"}};
        r.pieces = {"short and stout"};
        r.chunked = false;
        return r;
    });
    TestBridge bridge(upstream.origin());
    auto reply = call(bridge.port, "POST", "/v1/files?purpose=x",
                      local_headers({{"Authorization", "Bearer sk-abc"},
                                     {"TE", "trailers"},
                                     {"Connection", "keep-alive"},
                                     {"Keep-Alive", "timeout=5"},
                                     {"Accept-Encoding", "br"},
                                     {"Proxy-Authorization", "Basic eA=="},
                                     {"Proxy-Connection", "keep-alive"},
                                     {"X-Multi", "one"},
                                     {"Content-Encoding", "identity"},
                                     {"X-Multi", "two"},
                                     {"User-Agent", "codex/1"}}),
                      "payload");
    EXPECT_EQ(reply.status, 418u);
    EXPECT_EQ(reply.body, "short and stout");
    Headers passed_back;
    // Framing headers are left out of the comparison, since the bridge frames the body it sends on
    // its own.
    for (const auto& [n, v] : reply.headers) {
        if (!beast::iequals(n, "transfer-encoding") && !beast::iequals(n, "content-length")) {
            passed_back.emplace_back(n, v);
        }
    }
    // Values of one name keep their order (HTTP allows regrouping them).
    EXPECT_EQ(passed_back, (Headers{{"Content-Type", "text/plain"},
                                    {"Set-Cookie", "a=1"},
                                    {"Set-Cookie", "b=2"},
                                    {"X-Upstream", "yes"}}));

    auto sent = upstream.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/files?purpose=x");
    EXPECT_EQ(sent.body, "payload");
    // Host is rewritten to the upstream. TE, Connection, Keep-Alive and both proxy headers are
    // dropped. The caller's Accept-Encoding is replaced by a lowercase "gzip", and Content-Length
    // is recomputed (7 for "payload"). The second X-Multi moves up next to the first, ahead of
    // Content-Encoding.
    Headers expected = {{"Host", "127.0.0.1:" + std::to_string(upstream.port())},
                        {"Authorization", "Bearer sk-abc"},
                        {"X-Multi", "one"},
                        {"X-Multi", "two"},
                        {"Content-Encoding", "identity"},
                        {"User-Agent", "codex/1"},
                        {"accept-encoding", "gzip"},
                        {"Content-Length", "7"}};
    EXPECT_EQ(sent.headers, expected);
}

TEST(BridgeServer, NonJsonResponsesBodyIsForwardedUnchangedAndLogged) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    // A gzip-compressed JSON body cannot be read as a request to convert, so it goes through byte
    // for byte, keeping its Content-Encoding.
    std::string compressed = gzip_text(R"({"model":"claude-sonnet-4-6","input":"hi"})");
    auto reply = call(bridge.port, "POST", "/v1/responses",
                      local_headers({{"Content-Encoding", "gzip"}, {"Authorization", "Bearer k"}}), compressed);
    EXPECT_EQ(reply.status, 200u);
    auto sent = upstream.requests().at(0);
    EXPECT_EQ(sent.target, "/v1/responses");
    EXPECT_EQ(sent.body, compressed);
    EXPECT_EQ(sent.header("content-encoding"), "gzip");
    // Exactly one log line, naming the content encoding of the body that was passed on unread.
    EXPECT_EQ(bridge.log->all(),
              std::vector<std::string>{"本机转换：收到一个读不懂的请求体（content-encoding：gzip），没有转换，原样转发了"});

    // An uncompressed body that is not JSON is also passed on. Its log line carries the marker
    // used when there is no encoding.
    call(bridge.port, "POST", "/responses", local_headers(), "not json");
    EXPECT_EQ(bridge.log->all().back(), "本机转换：收到一个读不懂的请求体（content-encoding：无），没有转换，原样转发了");
}

TEST(BridgeServer, PassesResponsesRequestsForOtherModelsWithoutKeyCheck) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    // A model outside the converted ones is forwarded under /v1 with its Authorization untouched,
    // even a non-Bearer one, and nothing is logged.
    auto reply = call(bridge.port, "POST", "/responses", local_headers({{"Authorization", "Basic abc"}}),
                      R"({"model":"gpt-5","input":"hi"})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(upstream.requests().at(0).target, "/v1/responses");
    EXPECT_EQ(upstream.requests().at(0).header("authorization"), "Basic abc");
    EXPECT_TRUE(bridge.log->all().empty());
}

// Both transports of the upstream client behave the same on these roads.
class BridgeTransport : public ::testing::TestWithParam<bool> {
protected:
    // The parameter sets curl_for_plain_http; the instantiation names false "asio" and true
    // "curl".
    bridge::UpstreamOptions options() const {
        bridge::UpstreamOptions o;
        o.curl_for_plain_http = GetParam();
        return o;
    }
};

// A gzip reply is decoded as it arrives: each compressed piece reaches the
// caller before the next one is sent, whatever frames the body.
void expect_gzip_pieces_pass_at_once(bool chunked, const bridge::UpstreamOptions& options) {
    // Shared between the test and the fake: the piece at index 1 is held until the test opens the
    // gate.
    auto second = std::make_shared<Gate>();
    FakeUpstream upstream([second, chunked](const RecordedRequest&) {
        ScriptedReply r;
        // Closed after the reply: a connection kept for reuse would hold the
        // fake's reader until the client's pool lets go of it (30 s in Wine).
        r.headers = {{"Content-Type", "text/event-stream"}, {"Connection", "close"}};
        r.pieces = {"data: first\n\n", "data: second\n\n"};
        r.gzip = true;
        r.chunked = chunked;
        r.gates = {{1, second}};
        return r;
    });
    TestBridge bridge(upstream.origin(), options);

    net::io_context io;
    auto socket = connect_to(bridge.port, io);
    net::write(socket, net::buffer(std::string("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read_header(socket, buffer, parser);
    EXPECT_EQ(parser.get().result_int(), 200u);
    // The caller's reply carries no Content-Encoding, because the bridge decodes gzip before
    // passing it on.
    EXPECT_EQ(parser.get().count(http::field::content_encoding), 0u);
    // The second piece waits for the gate, so the first must arrive alone.
    while (parser.get().body().find("data: first\n\n") == std::string::npos) {
        http::read_some(socket, buffer, parser);
    }
    EXPECT_EQ(parser.get().body(), "data: first\n\n");
    second->open();
    http::read(socket, buffer, parser);
    EXPECT_EQ(parser.get().body(), "data: first\n\ndata: second\n\n");
    // The bridge asked the upstream for gzip itself, as in the header test above.
    EXPECT_EQ(upstream.requests().at(0).header("accept-encoding"), "gzip");
}

TEST_P(BridgeTransport, DecodesGzipAndStreamsEachPieceAtOnce) { expect_gzip_pieces_pass_at_once(true, options()); }

TEST_P(BridgeTransport, DecodesGzipOfALengthDelimitedBodyPieceByPiece) {
    expect_gzip_pieces_pass_at_once(false, options());
}

// A body cut before its last chunk, or before the length its head declares,
// reaches the caller cut too, never as a whole one.
void expect_cut_body_reaches_caller_cut(bool chunked, const bridge::UpstreamOptions& options) {
    FakeUpstream upstream([chunked](const RecordedRequest&) {
        ScriptedReply r;
        r.pieces = {"part one ", "part two"};
        r.chunked = chunked;
        // Only the first piece is sent, then the connection is closed, before the final chunk or
        // the declared length.
        r.cut_after = 1;
        return r;
    });
    TestBridge bridge(upstream.origin(), options);
    auto reply = call(bridge.port, "GET", "/v1/files/1/content", local_headers());
    EXPECT_EQ(reply.status, 200u);
    // The status and the first piece reach the caller, but the reply is marked incomplete, so the
    // cut is passed on as a closed connection.
    EXPECT_FALSE(reply.complete);
    EXPECT_EQ(reply.body, "part one ");
}

TEST_P(BridgeTransport, CutUpstreamBodyEndsWithClosedConnection) { expect_cut_body_reaches_caller_cut(true, options()); }

TEST_P(BridgeTransport, UpstreamBodyShortOfItsLengthEndsWithClosedConnection) {
    expect_cut_body_reaches_caller_cut(false, options());
}

TEST_P(BridgeTransport, UpstreamRefusedOrSilentBecomes502) {
    RefusingPort refusing;
    TestBridge refused_bridge(refusing.origin(), options());
    // The query is dropped from the log line: "/v1/models?x=1" is logged as /v1/models.
    auto refused = call(refused_bridge.port, "GET", "/v1/models?x=1", local_headers());
    EXPECT_EQ(refused.status, 502u);
    EXPECT_EQ(refused.json(), error_json("Vorn：连不上网站，请检查网络后重试。", "server_error", std::nullopt));
    EXPECT_EQ(refused_bridge.log->all(), std::vector<std::string>{"本机转换：转发 /v1/models 时连不上网站"});

    FakeUpstream silent([](const RecordedRequest&) {
        ScriptedReply r;
        r.no_reply = true;
        return r;
    });
    auto o = options();
    // A 1000 ms read timeout, so a fake that never answers produces the timeout 502 quickly.
    o.read_timeout = std::chrono::milliseconds(1000);
    TestBridge timeout_bridge(silent.origin(), o);
    auto timed_out = call(timeout_bridge.port, "GET", "/v1/models", local_headers());
    EXPECT_EQ(timed_out.status, 502u);
    EXPECT_EQ(timed_out.json(), error_json("Vorn：连接网站超时，请检查网络后重试。", "server_error", std::nullopt));
    EXPECT_EQ(timeout_bridge.log->all(), std::vector<std::string>{"本机转换：转发 /v1/models 时连接网站超时"});

    // Third failure: the upstream accepts the request, then closes with no reply. This is also a
    // 502, with its own message.
    FakeUpstream hangs_up([](const RecordedRequest&) {
        ScriptedReply r;
        r.close_without_reply = true;
        return r;
    });
    TestBridge hangup_bridge(hangs_up.origin(), options());
    auto hung = call(hangup_bridge.port, "GET", "/v1/models", local_headers());
    EXPECT_EQ(hung.status, 502u);
    EXPECT_EQ(hung.json().at("error").at("message"), "Vorn：和网站的连接出了问题，请检查网络后重试。");
}

// A client that leaves while the upstream is silent has its upstream request
// called off at once on every road, not at the next upstream event.
TEST_P(BridgeTransport, ClientLeavingClosesTheSilentUpstreamRequest) {
    // One server-sent message_start event: the streamed road sends it, then falls silent.
    const std::string start_event =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\","
        "\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[],"
        "\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n";
    struct Road {
        const char* name;
        std::string target;
        std::string body;
        bool streamed;  // the client sees the reply head before it leaves
        bool reset;     // it leaves with a reset, as with our reply unread, not an orderly close
    };
    const std::string streamed = R"({"model":"claude-sonnet-4-6","input":"hi","stream":true})";
    const std::string whole = R"({"model":"claude-sonnet-4-6","input":"hi"})";
    const std::vector<Road> roads = {
        {"converted stream", "/v1/responses", streamed, true, false},
        {"converted whole reply", "/v1/responses", whole, false, false},
        {"pass-through", "/v1/responses", R"({"model":"gpt-5","input":"hi"})", false, false},
        {"converted stream, reset", "/v1/responses", streamed, true, true},
        {"converted whole reply, reset", "/v1/responses", whole, false, true},
    };
    // Streamed requests get the start event, then silence (silent_after = 1). All other requests
    // get no reply at all, so the upstream is silent on every road when the client leaves.
    FakeUpstream upstream([&](const RecordedRequest& request) {
        ScriptedReply r;
        if (request.body.find("\"stream\":true") != std::string::npos) {
            r.headers = {{"Content-Type", "text/event-stream"}};
            r.pieces = {start_event, "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};
            r.silent_after = 1;
        } else {
            r.no_reply = true;
        }
        return r;
    });
    TestBridge bridge(upstream.origin(), options());
    std::size_t count = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ++count;
        net::io_context io;
        auto socket = connect_to(bridge.port, io);
        std::string request = "POST " + road.target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer sk-test\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(road.body.size()) + "\r\n\r\n" + road.body;
        net::write(socket, net::buffer(request));
        // Waits until this road's request has reached the fake, so the client leaves only while
        // its upstream request is open.
        ASSERT_TRUE(upstream.wait_requests(count, std::chrono::seconds(10)));
        if (road.streamed) {
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            http::read_header(socket, buffer, parser);
            EXPECT_EQ(parser.get().result_int(), 200u);
        }
        // Linger with zero timeout makes close send a reset rather than an orderly FIN.
        if (road.reset) socket.set_option(net::socket_base::linger(true, 0));
        socket.close();
        // The fake must see this road's upstream connection hung up, the count-th one, within ten
        // seconds.
        EXPECT_TRUE(upstream.wait_hung_up(count, std::chrono::seconds(10)));
    }
    // Going away is the client's business, not an upstream failure worth a line.
    EXPECT_TRUE(bridge.log->all().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, BridgeTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "curl" : "asio"; });

TEST(BridgeStart, PortOrderConcurrentStartsAndFailures) {
    FakeUpstream upstream;
    // A port held by another program is skipped; the next candidate wins.
    net::io_context io;
    // Binding port 0 gets a port from the system and holds it, giving a port that is certainly
    // busy.
    tcp::acceptor holder(io);
    holder.open(tcp::v4());
    holder.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0));
    holder.listen();
    auto busy = holder.local_endpoint().port();
    auto free_port = unused_port();

    service::BridgeState state;
    TestBridge helper(upstream.origin());
    auto settings = helper.settings(upstream.origin(), {}, "9");
    // Candidate ports: the free one, then 0. The busy port goes in as the last argument, and the
    // test shows it is skipped.
    settings.ports = {free_port, 0};
    // Prefilled with failures, so a thread whose start did not return leaves a failure behind.
    std::vector<Result<std::string>> results(4, fail("x", "x"));
    std::vector<std::thread> starters;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Four concurrent starts on one shared state all get the same address, so only one server
        // listens, on free_port.
        starters.emplace_back([&, i] { results[i] = bridge::start_bridge_with(state, test_runtime(), settings, busy); });
    }
    for (auto& t : starters) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, "http://127.0.0.1:" + std::to_string(free_port) + "/v1");
    }
    EXPECT_EQ(state.port.load(), free_port);
    // Once it is running, another start returns the running address, whatever port is passed.
    auto again = bridge::start_bridge_with(state, test_runtime(), settings, 1);
    EXPECT_EQ(*again, "http://127.0.0.1:" + std::to_string(free_port) + "/v1");

    // Nothing left to try: an error, and the state stays empty.
    service::BridgeState failed;
    auto only_busy = settings;
    only_busy.ports = {};
    // With no candidates left besides the busy port, the result is an "io" error listing the ports
    // tried (not an empty list), and the state stays not running with port 0.
    auto r = bridge::start_bridge_with(failed, test_runtime(), only_busy, busy);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "io");
    EXPECT_TRUE(r.error().message.starts_with("转换服务没有启动起来：本机的端口都被占用了（"));
    EXPECT_NE(r.error().message, "转换服务没有启动起来：本机的端口都被占用了（）。");
    EXPECT_FALSE(failed.running);
    EXPECT_EQ(failed.port.load(), 0);

    // No port at all to try: the message holds an empty list.
    auto none = bridge::start_bridge_with(failed, test_runtime(), only_busy, std::nullopt);
    EXPECT_EQ(none.error().message, "转换服务没有启动起来：本机的端口都被占用了（）。");

    auto lan = settings;
    lan.origin = "http://192.168.1.2:8080";
    // A LAN upstream origin is refused as invalid input before any port is tried, and the state
    // stays not running.
    auto refused = bridge::start_bridge_with(failed, test_runtime(), lan, std::nullopt);
    EXPECT_EQ(refused.error(), AppError::make("invalid_input", "转换服务的上游地址无效。"));
    EXPECT_FALSE(failed.running);
}

}  // namespace
}  // namespace vorn::testing
