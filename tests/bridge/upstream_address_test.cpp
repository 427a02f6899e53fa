// How the upstream client reads the addresses it is given, as a table.
#include "bridge/mod/upstream_address.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

// Without a port, http gives 80 and https gives 443, and an empty port after the colon also gives
// 80 while the authority keeps the colon. IPv6 brackets stay in the authority but are stripped
// from host. A missing path becomes "/", and a query right after the host is kept as "/?x=1".
// Userinfo is dropped from the authority.
TEST(UpstreamAddress, SplitsSchemeAuthorityAndTarget) {
    struct Case {
        std::string_view url;
        bool https;
        std::string_view authority, host, port, target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1/messages", false, "127.0.0.1:8080", "127.0.0.1", "8080", "/v1/messages"},
        {"https://api.example.com/v1/models?limit=5", true, "api.example.com", "api.example.com", "443",
         "/v1/models?limit=5"},
        {"http://localhost", false, "localhost", "localhost", "80", "/"},
        {"http://localhost?x=1", false, "localhost", "localhost", "80", "/?x=1"},
        {"http://[::1]:9000/v1", false, "[::1]:9000", "::1", "9000", "/v1"},
        {"https://[::1]/", true, "[::1]", "::1", "443", "/"},
        {"http://h:/v1", false, "h:", "h", "80", "/v1"},
        // The target goes out as the client wrote it, characters a strict
        // parser refuses included.
        {"http://h:1/v1/x?q={\"a\":1}|b", false, "h:1", "h", "1", "/v1/x?q={\"a\":1}|b"},
        {"http://user@h:2/p", false, "h:2", "h", "2", "/p"},
    };
    for (const auto& c : cases) {
        auto a = parse_upstream_address(c.url);
        ASSERT_TRUE(a) << c.url;
        EXPECT_EQ(a->https, c.https) << c.url;
        EXPECT_EQ(a->authority, c.authority) << c.url;
        EXPECT_EQ(a->host, c.host) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
        EXPECT_EQ(a->target, c.target) << c.url;
    }
}

// Each refused input lacks something a connection needs: a scheme at all, or an http or https
// scheme, a non-empty host, a numeric port within 16 bits (99999 is over), or a closed bracket. A
// fragment or a space inside the authority is refused as well.
TEST(UpstreamAddress, RefusesWhatNoTransportReaches) {
    for (std::string_view url : {"", "/v1/messages", "127.0.0.1:80/v1", "ftp://h/x", "http://", "http:///x",
                                 "http://h:port/x", "http://h:99999/x", "http://h#f/x", "http://[::1/x", "http://h h/x"}) {
        EXPECT_FALSE(parse_upstream_address(url)) << url;
    }
}

}  // namespace
}  // namespace vorn::bridge
