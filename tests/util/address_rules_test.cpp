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
        https_or_http_loopback_no_user(text),
    };
    std::string out;
    for (bool allowed : rules) out += allowed ? '1' : '0';
    return out;
}

TEST(AddressRules, EachRuleOnTheSameAddresses) {
    // Columns: https_or_http_local, https_or_http_loopback, https_or_http_local_prefix,
    // https_or_http_local_with_port, loopback_any_scheme, local_any_scheme, https_only,
    // https_or_http_loopback_no_user.
    struct Case {
        const char* address;
        const char* verdicts;
    } cases[] = {
        {"https://example.com/v1", "11110011"},
        {"http://127.0.0.1:8080/v1", "11111101"},
        {"http://[::1]:8080/v1", "01001001"},
        {"http://localhost/v1", "11101101"},
        {"http://example.com/v1", "00000000"},
        {"https://user:pw@example.com/", "11110010"},
        {"http://localhost:@evil.example/", "00100000"},  // a user name in front of another host
        {"http://user@127.0.0.1/", "11001100"},
        {"http://127.0.0.1:99999/", "11111101"},
        {"http://localhost:/", "11101101"},  // an empty port
        {"http://localhost:8080x/", "00100000"},
        {"HTTPS://EXAMPLE.COM/", "11000011"},
        {"HTTP://LOCALHOST:80/", "11001101"},
        {"http://localhost./", "00100000"},  // a trailing dot names another host here
        {"https://example.com./", "11110011"},
        {"http://127.0.0.1.evil.com/", "00100000"},   // only begins like a loopback address
        {"https://127.0.0.1.nip.io/", "11110011"},
        {"http://local%68ost/", "00001000"},  // percent-encoded host
        {"ftp://127.0.0.1/", "00001100"},
        {" https://example.com/", "00000010"},  // surrounding space
        {"https:no-host", "11000000"},          // a missing host is the caller's check
        {"", "00000000"},
        {"not a url", "00000000"},
        // Look-alikes of a loopback address that lead elsewhere.
        {"http://localhost.example/", "00100000"},
        {"http://localhost@evil.com/", "00100000"},
        {"http://127.0.0.1:1@evil.com/", "00100000"},
        {"https:///path", "11110000"},  // no host at all
    };
    for (const auto& c : cases) EXPECT_EQ(verdicts(c.address), c.verdicts) << '"' << c.address << '"';
}

}  // namespace
}  // namespace vorn::address
