#include "bridge/mod/upstream_address.hpp"

#include <boost/url/parse.hpp>

namespace vorn::bridge {

namespace {

// 1 to 65535 in decimal digits: anything else reaches no server.
bool is_port_number(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<UpstreamAddress> parse_upstream_address(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    auto authority_end = url.find_first_of("/?", scheme_end + 3);
    std::string_view origin = url.substr(0, authority_end);
    auto parsed = boost::urls::parse_uri(origin);
    // Anything after the authority here is not a port: Boost.URL 1.81 reads
    // "h:port" as host "h", an empty port and the path "port".
    if (!parsed || !parsed->encoded_path().empty() || parsed->has_fragment()) return std::nullopt;

    UpstreamAddress out;
    if (parsed->scheme_id() == boost::urls::scheme::https) {
        out.https = true;
    } else if (parsed->scheme_id() != boost::urls::scheme::http) {
        return std::nullopt;
    }
    out.host = parsed->encoded_host_address();
    if (out.host.empty()) return std::nullopt;
    out.authority = parsed->encoded_host_and_port();
    out.port = parsed->port();
    if (!out.port.empty() && !is_port_number(out.port)) return std::nullopt;
    if (out.port.empty()) out.port = out.https ? "443" : "80";
    out.target = authority_end == std::string_view::npos ? "/" : std::string(url.substr(authority_end));
    if (out.target.front() == '?') out.target.insert(0, "/");
    return out;
}

}  // namespace vorn::bridge
