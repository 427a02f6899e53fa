/*
 * Checks the proxy's error helpers: how a ProxyError renders as text, the JSON error envelope
 * built for clients, how an upstream status and body become an UpstreamError, and how a token is
 * read from an authorization header. Each table-driven test runs every case through one function
 * and streams the input on failure, so a broken case names itself.
 */
#include "bridge/proxy/proxy_error.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::repeat;

// The member display() and the free display_proxy_error both give a kind prefix, a colon and the
// detail text.
TEST(ProxyErrorTest, DisplayedForms) {
    EXPECT_EQ(ProxyError::invalid_request("x").display(), "Invalid request: x");
    EXPECT_EQ(display_proxy_error(ProxyError::transform("y")), "Transform error: y");
}

// The envelope always has code and param; without a third argument code is null, and non-ASCII
// message text appears unescaped.
TEST(ProxyErrorTest, OpenAiErrorShape) {
    EXPECT_EQ(openai_error_text("请求太大了。", "invalid_request_error"),
              R"({"error":{"message":"请求太大了。","type":"invalid_request_error","code":null,"param":null}})");
    EXPECT_EQ(openai_error_text("m", "t", "invalid_api_key"),
              R"({"error":{"message":"m","type":"t","code":"invalid_api_key","param":null}})");
}

// Message precedence: error.message, then a string error, then a top-level message, then the
// trimmed body. A non-string type becomes server_error, an empty code becomes nullopt, empty or
// HTML bodies give a fixed text with the status, long text is cut to 300 bytes, an invalid byte
// becomes U+FFFD, and a too-long phrase in any letter case sets context_length_exceeded.
TEST(UpstreamErrorMapping, Cases) {
    const std::string long_text = repeat("x", 1000);
    struct Case {
        int status;
        std::string body;
        UpstreamError expected;
    } cases[] = {
        {429, R"({"error":{"message":"slow down","type":"rate_limit_error","code":"busy"}})",
         {"slow down", "rate_limit_error", "busy"}},
        {500, R"({"error":"boom"})", {"boom", "server_error", std::nullopt}},
        {500, R"({"message":"top level"})", {"top level", "server_error", std::nullopt}},
        // No usable message: the trimmed body text itself, but the type still comes from "error".
        {400, R"(  {"error":{"message":"   ","type":"bad"}} )", {R"({"error":{"message":"   ","type":"bad"}})", "bad", std::nullopt}},
        {400, R"({"error":{"message":"m","type":"","code":""}})", {"m", "", std::nullopt}},
        {400, R"({"error":{"message":"m","type":7,"code":7}})", {"m", "server_error", std::nullopt}},
        {503, "", {"网站返回了 HTTP 503", "server_error", std::nullopt}},
        {502, "  <html><body>bad gateway</body></html>", {"网站返回了 HTTP 502", "server_error", std::nullopt}},
        {500, long_text, {repeat("x", 300), "server_error", std::nullopt}},
        {500, "[1,2]", {"[1,2]", "server_error", std::nullopt}},
        {500, "bad \xff byte", {"bad \xEF\xBF\xBD byte", "server_error", std::nullopt}},
        {400, R"({"error":{"message":"Prompt Is Too Long: 300000 tokens","type":"invalid_request_error","code":"x"}})",
         {"Prompt Is Too Long: 300000 tokens", "invalid_request_error", "context_length_exceeded"}},
        {400, "input exceeds the maximum length", {"input exceeds the maximum length", "server_error", "context_length_exceeded"}},
    };
    for (const auto& c : cases) {
        const UpstreamError got = map_upstream_error(c.status, c.body);
        EXPECT_EQ(got.message, c.expected.message) << c.body;
        EXPECT_EQ(got.type, c.expected.type) << c.body;
        EXPECT_EQ(got.code, c.expected.code) << c.body;
    }
}

// After spaces and tabs are trimmed, only Bearer and bearer are stripped as a scheme. Blank,
// absent, non-ASCII or CR/LF headers give no token.
TEST(BearerToken, Cases) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> key;
    } cases[] = {
        {"Bearer sk-1", "sk-1"},
        {"bearer sk-1", "sk-1"},
        {"sk-1", "sk-1"},
        {"  Bearer   sk-1  ", "sk-1"},
        {"BEARER sk-1", "BEARER sk-1"},  // the scheme in capitals is not recognised
        {"Bearer   ", "Bearer"},          // trimmed first, so fewer than 7 bytes remain
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"Bearer sk-\xC3\xA9", std::nullopt},
        {"Bearer sk\r\nx", std::nullopt},
        {"\tBearer sk-2\t", "sk-2"},
    };
    for (const auto& c : cases) {
        // bearer_token takes an optional string_view, so the view is built over the case's own
        // string, which outlives the call.
        std::optional<std::string_view> header;
        if (c.header) header = *c.header;
        EXPECT_EQ(bearer_token(header), c.key) << (c.header ? *c.header : "(none)");
    }
}

}  // namespace
}  // namespace vorn::bridge
