#include "util/address_rules.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <string>

namespace vorn::address {
namespace {

// One verdict per rule, in the order of the columns below.
std::string verdicts(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    const bool rules[] = {
        https_or_http_local(text),
        parsed && https_or_http_loopback(*parsed),
        https_or_http_local_prefix(text),
        https_or_http_local_with_port(text),
        loopback_any_scheme(text),
        local_any_scheme(text),
        https_only(text),
    };
    std::string out;
    for (bool allowed : rules) out += allowed ? '1' : '0';
    return out;
}

TEST(AddressRules, EachRuleOnTheSameAddresses) {
    // Columns: https_or_http_local, https_or_http_loopback, https_or_http_local_prefix,
    // https_or_http_local_with_port, loopback_any_scheme, local_any_scheme, https_only.
    struct Case {
        const char* address;
        const char* verdicts;
    } cases[] = {
        {"https://example.com/v1", "1111001"},
        {"http://127.0.0.1:8080/v1", "1111110"},
        {"http://[::1]:8080/v1", "0100100"},
        {"http://localhost/v1", "1110110"},
        {"http://example.com/v1", "0000000"},
        {"https://user:pw@example.com/", "1111001"},
        {"http://localhost:@evil.example/", "0010000"},  // a user name in front of another host
        {"http://user@127.0.0.1/", "1100110"},
        {"http://127.0.0.1:99999/", "1111110"},
        {"http://localhost:/", "1110110"},  // an empty port
        {"http://localhost:8080x/", "0010000"},
        {"HTTPS://EXAMPLE.COM/", "1100001"},
        {"HTTP://LOCALHOST:80/", "1100110"},
        {"http://localhost./", "0010000"},  // a trailing dot names another host here
        {"https://example.com./", "1111001"},
        {"http://127.0.0.1.evil.com/", "0010000"},   // only begins like a loopback address
        {"https://127.0.0.1.nip.io/", "1111001"},
        {"http://local%68ost/", "0000100"},  // percent-encoded host
        {"ftp://127.0.0.1/", "0000110"},
        {" https://example.com/", "0000001"},  // surrounding space
        {"https:no-host", "1100000"},          // a missing host is the caller's check
        {"", "0000000"},
        {"not a url", "0000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdicts(c.address), c.verdicts) << '"' << c.address << '"';
}

}  // namespace
}  // namespace vorn::address
