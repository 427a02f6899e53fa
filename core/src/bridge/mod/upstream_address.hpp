#pragma once
// The parts of an upstream address the plain-HTTP transport needs. Scheme and
// authority are read by Boost.URL; the path and query go out as the caller
// wrote them, since the bridge forwards its clients' targets unchanged.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

struct UpstreamAddress {
    bool https = false;
    std::string authority;  // host[:port] for the Host header
    std::string host;       // without the brackets of an IPv6 literal
    std::string port;       // 80 or 443 when the address names none
    std::string target;     // path and query, "/" at least
};

// Only absolute http and https addresses with a host; nothing else.
std::optional<UpstreamAddress> parse_upstream_address(std::string_view url);

}  // namespace vorn::bridge
