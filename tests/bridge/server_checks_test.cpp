// The bridge's pure request rules, as tables.
#include "bridge/mod/checks.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

TEST(BridgeChecks, HostMustBeThisComputer) {
    struct Case {
        std::optional<std::string_view> host;
        bool passes;
    };
    const Case cases[] = {
        {"localhost", true},          {"localhost:17861", true},  {"127.0.0.1", true},
        {"127.0.0.1:80", true},       {"[::1]:8080", true},       {"[::1]", false},
        {"LOCALHOST", false},         {"Localhost:1", false},     {std::nullopt, false},
        {"", false},                  {"example.com", false},     {"127.0.0.1.example.com:80", false},
        {"127.0.0.1 :80", false},     {"localhost\x7f:1", false}, {"192.168.1.5:17861", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_loopback_host(c.host), c.passes) << (c.host ? *c.host : "<none>");
    }
}

// Matching is exact and case-sensitive: a trailing slash, an extra segment or another version
// prefix is not converted.
TEST(BridgeChecks, OnlyTheFourResponsesPathsAreConverted) {
    for (auto path : {"/responses", "/v1/responses", "/responses/compact", "/v1/responses/compact"}) {
        EXPECT_TRUE(is_responses_path(path)) << path;
    }
    for (auto path : {"/v1/responses/", "/v1/Responses", "/v2/responses", "/v1/responses/x", "/", "/v1/chat"}) {
        EXPECT_FALSE(is_responses_path(path)) << path;
    }
    // target_path drops the query before the path is matched.
    EXPECT_EQ(target_path("/v1/responses?x=1"), "/v1/responses");
}

// forwarding_target keeps a target already under /v1 and otherwise prefixes /v1 at a segment
// boundary, so "/v1x" becomes "/v1/v1x" and "/" becomes "/v1/". Queries pass verbatim, even with
// "..", and ".." inside a segment name is kept. Any dot segment is refused, including
// percent-encoded dots at any of the three shown encoding depths. Encoded slashes or backslashes,
// raw backslashes, absolute or authority forms, "*" and the empty target are refused as well.
TEST(BridgeChecks, ForwardingStaysInsideV1) {
    struct Case {
        std::string_view target;
        std::optional<std::string_view> forwarded;
    };
    const Case cases[] = {
        {"/v1/models", "/v1/models"},
        {"/models", "/v1/models"},
        {"/v1", "/v1"},
        {"/", "/v1/"},
        {"/v1x", "/v1/v1x"},
        {"/models?a=b%20c&d=..", "/v1/models?a=b%20c&d=.."},
        {"/v1/files/a..b", "/v1/files/a..b"},
        // Anything that could climb out of "/v1" once decoded or normalised.
        {"/v1/../api/user/self", std::nullopt},
        {"/v1/./models", std::nullopt},
        {"/v1/%2e%2e/api", std::nullopt},
        {"/v1/%2E%2e/api", std::nullopt},
        {"/v1/%252e%252e/api", std::nullopt},
        {"/v1/%25252e%25252e/api", std::nullopt},
        {"/v1/..%2fapi", std::nullopt},
        {"/v1/..", std::nullopt},
        {"/v1\\..\\api", std::nullopt},
        {"/v1/%5c..%5capi", std::nullopt},
        {"http://evil.example/v1/models", std::nullopt},
        {"//evil.example/v1/models", std::nullopt},
        {"*", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = forwarding_target(c.target);
        // Presence is asserted first so a wrong refusal stops the row before the value is read.
        ASSERT_EQ(got.has_value(), c.forwarded.has_value()) << c.target;
        if (got) {
            EXPECT_EQ(*got, *c.forwarded) << c.target;
        }
    }
}

// Header names match without regard to case. Content-Encoding is forwarded on requests but dropped
// from replies, and Content-Length is dropped both ways. Proxy-Authorization stays behind, while
// proxy-authenticate passes back to the caller.
TEST(BridgeChecks, HopByHopHeadersStayBehind) {
    for (auto name : {"te", "Host", "trailer", "Upgrade", "connection", "Keep-Alive", "content-length",
                      "Accept-Encoding", "proxy-connection", "Transfer-Encoding", "Proxy-Authorization", "Expect"}) {
        EXPECT_FALSE(forwards_request_header(name)) << name;
    }
    for (auto name : {"authorization", "Content-Encoding", "content-type", "x-anything", "cookie"}) {
        EXPECT_TRUE(forwards_request_header(name)) << name;
    }
    for (auto name : {"te", "trailer", "upgrade", "Connection", "keep-alive", "Content-Length", "content-encoding",
                      "transfer-encoding"}) {
        EXPECT_FALSE(forwards_reply_header(name)) << name;
    }
    for (auto name : {"content-type", "set-cookie", "x-request-id", "proxy-authenticate"}) {
        EXPECT_TRUE(forwards_reply_header(name)) << name;
    }
}

// framing_refusal returns no status to accept, 400 to reject a malformed message, or 501 for
// codings it will not decode. More than one Host is 400, while zero is left to the caller.
// Transfer-Encoding is accepted only as a single chunked coding, ignoring case, surrounding
// whitespace and empty list elements. Other codings alone, empty values, repeated chunked,
// parameters, or any coding on HTTP/1.0 give 400. chunked last after other codings, as in "gzip,
// chunked", gives 501.
TEST(BridgeChecks, FramingTheParserLetsPass) {
    struct Case {
        std::size_t hosts;
        std::vector<std::string_view> transfer_encodings;  // one entry per field
        bool http10;
        std::optional<unsigned> refused;
    };
    const Case cases[] = {
        {1, {}, false, std::nullopt},
        {0, {}, false, std::nullopt},  // a missing Host is the caller check's to refuse
        {2, {}, false, 400},
        {3, {"chunked"}, false, 400},
        {1, {"chunked"}, false, std::nullopt},
        {1, {" Chunked\t"}, false, std::nullopt},
        {1, {"chunked, "}, false, std::nullopt},  // empty list elements do not count
        {1, {"gzip"}, false, 400},                // the length would fall back to Content-Length
        {1, {"identity"}, false, 400},
        {1, {""}, false, 400},
        {1, {"chunked, gzip"}, false, 400},
        {1, {"chunked, chunked"}, false, 400},
        {1, {"chunked", "chunked"}, false, 400},
        {1, {"chunked;ext=1"}, false, 400},
        {1, {"chunked"}, true, 400},  // HTTP/1.0 has no transfer codings
        {1, {"gzip, chunked"}, false, 501},
        {1, {"gzip", "chunked"}, false, 501},
        {1, {"x-custom,chunked"}, false, 501},
    };
    for (const auto& c : cases) {
        // The row is spelled out in the failure message because the table holds no names.
        std::string shown = std::to_string(c.hosts) + " hosts, http10 " + std::to_string(c.http10) + ":";
        for (auto te : c.transfer_encodings) shown += " [" + std::string(te) + "]";
        EXPECT_EQ(framing_refusal(c.hosts, c.transfer_encodings, c.http10), c.refused) << shown;
    }
}

// The preferred port goes first. If it is already listed, it is removed from its old place: 17863
// gives 17863, 17861, 17862, 17864, 17865, 0. Otherwise it is prepended to the unchanged list, and
// an empty list gives just the preferred port.
TEST(BridgeChecks, PortOrder) {
    const std::vector<std::uint16_t> normal = {17861, 17862, 17863, 17864, 17865, 0};
    using V = std::vector<std::uint16_t>;
    EXPECT_EQ(candidate_ports(normal, std::nullopt), normal);
    EXPECT_EQ(candidate_ports(normal, 17863), (V{17863, 17861, 17862, 17864, 17865, 0}));
    EXPECT_EQ(candidate_ports(normal, 0), (V{0, 17861, 17862, 17863, 17864, 17865}));
    EXPECT_EQ(candidate_ports(normal, 40000), (V{40000, 17861, 17862, 17863, 17864, 17865, 0}));
    EXPECT_EQ(candidate_ports(V{0}, 17862), (V{17862, 0}));
    EXPECT_EQ(candidate_ports(V{0}, std::nullopt), (V{0}));
    EXPECT_EQ(candidate_ports(V{}, 5), (V{5}));
}

TEST(BridgeChecks, UpstreamBase) {
    struct Case {
        std::string_view origin;
        std::optional<std::string_view> base;
    };
    const Case cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com/ ", "https://api.example.com"},
        {"https://api.example.com//", "https://api.example.com"},
        {"\u3000https://api.example.com/\n", "https://api.example.com"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://localhost", "http://localhost"},
        {"http://192.168.1.10:8080", std::nullopt},
        {"HTTPS://api.example.com", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = upstream_base(c.origin);
        ASSERT_EQ(got.has_value(), c.base.has_value()) << c.origin;
        if (got) {
            EXPECT_EQ(*got, *c.base);
        } else {
            // Every refusal carries the same invalid_input error with a fixed message, whatever
            // the cause.
            EXPECT_EQ(got.error(), AppError::make("invalid_input", "转换服务的上游地址无效。"));
        }
    }
}

// Printable ASCII plus space and tab pass; DEL, bytes above 0x7F and line breaks fail.
TEST(BridgeChecks, VisibleAscii) {
    EXPECT_TRUE(is_visible_ascii("gzip, br\t x"));
    EXPECT_FALSE(is_visible_ascii("g\x7fzip"));
    EXPECT_FALSE(is_visible_ascii("\xe4\xb8\xad"));
    EXPECT_FALSE(is_visible_ascii("a\nb"));
}

}  // namespace
}  // namespace vorn::bridge
