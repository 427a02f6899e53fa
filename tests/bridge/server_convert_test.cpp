// The conversion road over real sockets: what goes to the web service's
// Messages endpoint, and every way its answer comes back to the caller.
#include "server_support.hpp"
#include "fakes/refusing_port.hpp"

#include <gtest/gtest.h>

namespace vorn::testing {
namespace {

// One complete streamed text message, "Hello", with 10 input and 5 output tokens. Each event is
// its own piece, so the fake upstream can gate or cut between them.
const std::vector<std::string> kTextStream = {
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
    "\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[],\"stop_reason\":null,"
    "\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n",
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
    "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
    "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello\"}}\n\n",
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
    "\"usage\":{\"output_tokens\":5}}\n\n",
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
};

// The same answer as kTextStream, written as one non-streamed JSON message, so both reply shapes
// should convert to the same text.
const std::string kWholeMessage =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-6",)"
    R"("content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}})";

// extra is spliced in before the closing brace, so it must begin with a comma.
std::string request_body(bool stream, std::string_view extra = "") {
    return std::string(R"({"model":"claude-sonnet-4-6","input":"hi","stream":)") + (stream ? "true" : "false") +
           std::string(extra) + "}";
}

// The turn header is sent here but never appears in the forwarded set checked below.
Headers codex_headers(std::string authorization = "Bearer sk-test") {
    return local_headers({{"Authorization", authorization}, {"Content-Type", "application/json"},
                          {"User-Agent", "codex_exec/0.171"}, {"X-Codex-Turn", "1"}});
}

ScriptedReply sse_reply(bool gzip = false) {
    ScriptedReply r;
    r.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
    r.pieces = kTextStream;
    r.gzip = gzip;
    return r;
}

// chunked is off so the body goes out with a fixed length; status lets error replies reuse this
// helper.
ScriptedReply json_reply(std::string body, unsigned status = 200, bool gzip = false) {
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.pieces = {std::move(body)};
    r.gzip = gzip;
    r.chunked = false;
    return r;
}

// Collects the text after each "event: " up to its newline. If a name has no newline, substr takes
// the rest and the search from npos ends the loop.
std::vector<std::string> event_names(const std::string& body) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = body.find("event: ", pos)) != std::string::npos) {
        auto end = body.find('\n', pos);
        names.push_back(body.substr(pos + 7, end - pos - 7));
        pos = end;
    }
    return names;
}

// Whatever the query, the converted request goes to /v1/messages. The header set is exact: the
// caller's key, a fixed version header, an accept type chosen by the stream flag, the caller's
// user-agent, gzip and a recomputed length. Other caller headers, such as the turn header, are not
// forwarded.
TEST(BridgeConvert, SendsTheConvertedRequestWithExactlyTheseHeaders) {
    FakeUpstream upstream([](const RecordedRequest&) { return sse_reply(); });
    TestBridge bridge(upstream.origin());
    auto reply = call(bridge.port, "POST", "/v1/responses?client=codex", codex_headers(), request_body(true));
    EXPECT_EQ(reply.status, 200u);
    auto sent = upstream.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/messages");
    Headers expected = {{"Host", "127.0.0.1:" + std::to_string(upstream.port())},
                        {"authorization", "Bearer sk-test"},
                        {"anthropic-version", "2023-06-01"},
                        {"content-type", "application/json"},
                        {"accept", "text/event-stream"},
                        {"user-agent", "codex_exec/0.171"},
                        {"accept-encoding", "gzip"},
                        {"Content-Length", std::to_string(sent.body.size())}};
    EXPECT_EQ(sent.headers, expected);
    auto converted = json::parse(sent.body);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted.parsed->at("model"), "claude-sonnet-4-6");
    EXPECT_EQ(converted.parsed->at("stream"), true);

    // The key may come bare, and a whole reply is asked for as JSON.
    upstream.set_script([](const RecordedRequest&) { return json_reply(kWholeMessage); });
    call(bridge.port, "POST", "/responses/compact", local_headers({{"Authorization", "sk-bare"}}),
         request_body(false));
    EXPECT_EQ(upstream.requests().at(1).header("authorization"), "Bearer sk-bare");
    EXPECT_EQ(upstream.requests().at(1).header("accept"), "application/json");
    EXPECT_FALSE(upstream.requests().at(1).header("user-agent"));
}

// An empty input array cannot be converted. The caller gets 400 with the conversion error wrapped
// in a fixed message, one log line names the model, and nothing reaches the upstream.
TEST(BridgeConvert, UnconvertibleRequestIs400AndLogged) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    auto reply = call(bridge.port, "POST", "/v1/responses", codex_headers(), R"({"model":"claude-opus-4","input":[]})");
    EXPECT_EQ(reply.status, 400u);
    auto message = std::string(reply.json().at("error").at("message").as_string());
    EXPECT_TRUE(message.starts_with("Vorn：这个请求转不成 Claude 的格式（Invalid request: ")) << message;
    EXPECT_TRUE(message.ends_with("）。"));
    ASSERT_EQ(bridge.log->all().size(), 1u);
    EXPECT_TRUE(bridge.log->all()[0].starts_with("本机转换：claude-opus-4 的请求转不成 Claude 的格式（Invalid request: "));
    EXPECT_TRUE(upstream.requests().empty());
}

// An absent, blank or non-ASCII Authorization value counts as no key. Each case gets the same 401
// body, and nothing is sent upstream.
TEST(BridgeConvert, MissingKeyIs401AndOtherModelsNeedNone) {
    FakeUpstream upstream;
    TestBridge bridge(upstream.origin());
    for (Headers headers : {local_headers(), local_headers({{"Authorization", "   "}}),
                            local_headers({{"Authorization", "Bearer \xe5\xaf\x86"}})}) {
        auto reply = call(bridge.port, "POST", "/responses", headers, request_body(true));
        EXPECT_EQ(reply.status, 401u);
        EXPECT_EQ(reply.body,
                  R"({"error":{"message":"请求里没有带密钥。请在 Vorn 里重新执行一键配置。","type":"invalid_request_error","code":"invalid_api_key","param":null}})");
    }
    EXPECT_TRUE(upstream.requests().empty());
    // A model outside the conversion goes out unchanged to /v1/responses without needing a key.
    auto other = call(bridge.port, "POST", "/responses", local_headers(), R"({"model":"gpt-5","input":"x"})");
    EXPECT_EQ(other.status, 200u);
    EXPECT_EQ(upstream.requests().at(0).target, "/v1/responses");
}

// Both client modes meet both upstream shapes, with gzip on two rows. A streaming client must get
// an event stream that opens with response.created and ends with response.completed. A whole-reply
// client gets one completed response object, so the bridge buffers or synthesises events as
// needed.
TEST(BridgeConvert, EveryReplyShapeReachesTheClient) {
    struct Case {
        const char* name;
        bool client_stream;
        ScriptedReply upstream;
        bool expect_events;
    };
    const Case cases[] = {
        {"gzip events to a stream", true, sse_reply(true), true},
        {"events to a whole reply", false, sse_reply(), false},
        {"gzip JSON to a whole reply", false, json_reply(kWholeMessage, 200, true), false},
        {"JSON to a stream", true, json_reply(kWholeMessage), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script copies the row's reply each time it is called, so the row itself stays
        // unchanged.
        FakeUpstream upstream([&](const RecordedRequest&) { return c.upstream; });
        TestBridge bridge(upstream.origin());
        auto reply = call(bridge.port, "POST", "/v1/responses", codex_headers(), request_body(c.client_stream));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_TRUE(reply.complete);
        if (c.expect_events) {
            EXPECT_EQ(reply.header("content-type"), "text/event-stream");
            EXPECT_EQ(reply.header("cache-control"), "no-cache");
            auto names = event_names(reply.body);
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.front(), "response.created");
            EXPECT_EQ(names.back(), "response.completed");
            EXPECT_NE(reply.body.find("\"delta\":\"Hello\""), std::string::npos);
        } else {
            EXPECT_EQ(reply.header("content-type"), "application/json");
            auto response = reply.json();
            EXPECT_EQ(response.at("object"), "response");
            EXPECT_EQ(response.at("status"), "completed");
            EXPECT_NE(reply.body.find("\"text\":\"Hello\""), std::string::npos);
        }
    }
}

// A whole reply in the charset its content type names reaches Codex as that text.
TEST(BridgeConvert, AWholeReplyIsReadByItsCharset) {
    struct Case {
        const char* content_type;
        std::string text_bytes;  // "你好" in that charset
    };
    const Case cases[] = {
        {"application/json; charset=GBK", "\xC4\xE3\xBA\xC3"},
        {"application/json; charset=gb18030", "\xC4\xE3\xBA\xC3"},
        {"application/json; charset=Big5", "\xA7\x41\xA6\x6E"},
        {"application/json; charset=utf-8", "你好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        std::string message = kWholeMessage;
        // "Hello" is five bytes long, so exactly those bytes are swapped for the row's encoded
        // text. The reply must contain the UTF-8 text, so the bridge decodes by the charset in
        // Content-Type rather than assuming UTF-8.
        message.replace(message.find("Hello"), 5, c.text_bytes);
        ScriptedReply scripted = json_reply(message);
        scripted.headers = {{"Content-Type", c.content_type}};
        FakeUpstream upstream([&](const RecordedRequest&) { return scripted; });
        TestBridge bridge(upstream.origin());
        auto reply = call(bridge.port, "POST", "/v1/responses", codex_headers(), request_body(false));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_NE(reply.body.find("\"text\":\"你好\""), std::string::npos) << reply.body;
    }
}

// A streamed request sent by hand to a bridge whose upstream holds back the
// piece at `gated` until the test opens the gate; the reply is read by the test.
struct GatedExchange {
    // Shared between the test, which opens it, and the upstream script, which holds back its piece
    // until then.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    FakeUpstream upstream;
    TestBridge bridge;
    net::io_context io;
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;

    // Members are initialised in declaration order, not initializer-list order. gate exists before
    // upstream's lambda copies it, upstream before bridge reads its origin, and io and bridge
    // before the socket connects.
    GatedExchange(std::size_t gated, const std::string& target)
        : upstream([gate = gate, gated](const RecordedRequest&) {
              auto r = sse_reply();
              r.gates = {{gated, gate}};
              return r;
          }),
          bridge(upstream.origin()),
          socket(connect_to(bridge.port, io)) {
        std::string body = request_body(true);
        std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // The request is written by hand so the test can read the reply piece by piece with its
        // own parser.
        net::write(socket, net::buffer(head + body));
    }
};

// The gate holds back the second upstream event. response.in_progress, derived from the first
// event, must reach the client while nothing from the text block has been sent. The first event is
// therefore flushed rather than batched with later ones.
TEST(BridgeConvert, FirstEventLeavesBeforeTheNextArrives) {
    GatedExchange x(1, "/v1/responses");
    http::read_header(x.socket, x.buffer, x.parser);
    while (x.parser.get().body().find("response.in_progress") == std::string::npos) {
        http::read_some(x.socket, x.buffer, x.parser);
    }
    EXPECT_EQ(x.parser.get().body().find("output_text"), std::string::npos);
    x.gate->open();
    http::read(x.socket, x.buffer, x.parser);
    EXPECT_EQ(event_names(x.parser.get().body()).back(), "response.completed");
}

// The head usually leaves together with the first frames; an upstream that
// is slow to send its first event must not hold the head back, on either road.
TEST(BridgeConvert, HeadLeavesAtOnceWhenTheFirstEventIsLate) {
    // On the conversion road and the pass-through road alike, the gate holds back the very first
    // upstream event.
    for (const std::string target : {"/v1/responses", "/v1/messages"}) {
        SCOPED_TRACE(target);
        GatedExchange x(0, target);
        bool head_arrived = false;
        http::async_read_header(x.socket, x.buffer, x.parser,
                                [&](beast::error_code ec, std::size_t) { head_arrived = !ec; });
        // Anything the stalled reply has not sent within five seconds counts as held back.
        x.io.run_for(std::chrono::seconds(5));  // a held-back head fails here instead of hanging the test
        x.io.restart();
        ASSERT_TRUE(head_arrived);
        EXPECT_EQ(x.parser.get().result_int(), 200u);
        // The body is still empty because the first event has not been released yet.
        EXPECT_TRUE(x.parser.get().body().empty());
        x.gate->open();
        http::read(x.socket, x.buffer, x.parser);
        auto names = event_names(x.parser.get().body());
        ASSERT_FALSE(names.empty());
        // The conversion road ends with converted event names, while the pass-through road relays
        // the raw upstream names.
        EXPECT_EQ(names.back(), target == "/v1/responses" ? "response.completed" : "message_stop");
    }
}

// The upstream stops after three pieces, partway through the text block. The reply still completes
// as a well-formed stream whose last event is one response.failed, with no response.completed.
TEST(BridgeConvert, StreamCutUpstreamEndsWithOneFailedEvent) {
    FakeUpstream upstream([](const RecordedRequest&) {
        auto r = sse_reply();
        r.cut_after = 3;
        return r;
    });
    TestBridge bridge(upstream.origin());
    auto reply = call(bridge.port, "POST", "/v1/responses", codex_headers(), request_body(true));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.complete);
    auto names = event_names(reply.body);
    EXPECT_EQ(names.back(), "response.failed");
    EXPECT_EQ(std::count(names.begin(), names.end(), "response.failed"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "response.completed"), 0);
}

// A prompt-too-long 400 keeps its status and gains code context_length_exceeded. Its log line
// turns the newline into a space, and a second line lists the tool count and names in order. An
// empty 503 gets a generated message. A 304 cannot carry an error body, so it becomes 502.
// Unreadable JSON with 200 becomes 502 and logs nothing.
TEST(BridgeConvert, UpstreamErrorsAreMappedAndLogged) {
    struct Case {
        const char* name;
        ScriptedReply upstream;
        unsigned status;
        std::string body;
        std::vector<std::string> log;
    };
    // Two named tools, so the tool-listing log line has a known count and order to match.
    std::string tools = R"(,"tools":[{"type":"function","name":"shell","parameters":{"type":"object","properties":{}}},)"
                        R"({"type":"function","name":"read","parameters":{"type":"object","properties":{}}}])";
    const Case cases[] = {
        {"prompt too long with tools",
         json_reply(R"({"type":"error","error":{"type":"invalid_request_error","message":"Prompt is too long: 300000 tokens\nretry"}})", 400),
         400,
         R"({"error":{"message":"Prompt is too long: 300000 tokens\nretry","type":"invalid_request_error","code":"context_length_exceeded","param":null}})",
         {"本机转换：claude-sonnet-4-6 网站返回 400：Prompt is too long: 300000 tokens retry",
          "本机转换：这次请求带了 2 个工具：shell、read"}},
        {"empty 503", json_reply("", 503), 503,
         R"({"error":{"message":"网站返回了 HTTP 503","type":"server_error","code":null,"param":null}})",
         {"本机转换：claude-sonnet-4-6 网站返回 503：网站返回了 HTTP 503"}},
        {"304 cannot carry the error", json_reply("", 304), 502,
         R"({"error":{"message":"网站返回了 HTTP 304","type":"server_error","code":null,"param":null}})",
         {"本机转换：claude-sonnet-4-6 网站返回 304：网站返回了 HTTP 304"}},
        {"unreadable JSON", json_reply("{\"id\":", 200), 502, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUpstream upstream([&](const RecordedRequest&) { return c.upstream; });
        TestBridge bridge(upstream.origin());
        auto reply = call(bridge.port, "POST", "/v1/responses", codex_headers(), request_body(false, tools));
        EXPECT_EQ(reply.status, c.status);
        // An empty expected body marks rows whose message embeds parser text, so only its fixed
        // prefix is checked.
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        } else {
            EXPECT_TRUE(reply.json().at("error").at("message").as_string().starts_with(
                "Vorn：网站的回复读不懂（Transform error: "));
        }
        EXPECT_EQ(bridge.log->all(), c.log);
    }
}

// A refused connection and a read timeout each give 502, with a distinct fixed message and one log
// line naming the model.
TEST(BridgeConvert, UpstreamUnreachableOrSilent) {
    RefusingPort refusing;
    TestBridge refused(refusing.origin());
    auto r1 = call(refused.port, "POST", "/v1/responses", codex_headers(), request_body(true));
    EXPECT_EQ(r1.status, 502u);
    EXPECT_EQ(r1.json().at("error").at("message"), "Vorn：连不上网站，请检查网络后重试。");
    EXPECT_EQ(refused.log->all(), std::vector<std::string>{"本机转换：claude-sonnet-4-6 连不上网站"});

    FakeUpstream silent([](const RecordedRequest&) {
        ScriptedReply r;
        r.no_reply = true;
        return r;
    });
    bridge::UpstreamOptions quick;
    // A short read timeout keeps the silent-upstream case quick.
    quick.read_timeout = std::chrono::milliseconds(500);
    TestBridge waiting(silent.origin(), quick);
    auto r2 = call(waiting.port, "POST", "/v1/responses", codex_headers(), request_body(false));
    EXPECT_EQ(r2.status, 502u);
    EXPECT_EQ(r2.json().at("error").at("message"), "Vorn：连接网站超时，请检查网络后重试。");
    EXPECT_EQ(waiting.log->all(), std::vector<std::string>{"本机转换：claude-sonnet-4-6 连接网站超时"});
}

// An anyOf schema is rewritten for the Messages format. Sending the same tools twice must produce
// the log line naming "pick" only once for this bridge.
TEST(BridgeConvert, ChangedToolSchemasAreLoggedOncePerRun) {
    FakeUpstream upstream([](const RecordedRequest&) { return json_reply(kWholeMessage); });
    TestBridge bridge(upstream.origin());
    std::string tools =
        R"(,"tools":[{"type":"function","name":"pick","parameters":{"anyOf":[{"type":"object","properties":{"a":{"type":"string"}}},)"
        R"({"type":"object","properties":{"b":{"type":"string"}}}]}}])";
    for (int i = 0; i < 2; ++i) {
        auto reply = call(bridge.port, "POST", "/v1/responses", codex_headers(), request_body(false, tools));
        EXPECT_EQ(reply.status, 200u);
    }
    EXPECT_EQ(bridge.log->all(), std::vector<std::string>{"本机转换：这些工具的参数格式按 Claude 的要求整理过：pick"});
}

}  // namespace
}  // namespace vorn::testing
