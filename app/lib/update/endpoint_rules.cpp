#include "update/endpoint_rules.hpp"

#include "util/utf8.hpp"

#include <boost/url/parse.hpp>

namespace vorn::update {

namespace {

// The host as a URL parser reports it: lower case, an IPv6 address in brackets.
// Like a browser's URL parser, leading and trailing spaces and control
// characters are not part of the address.
std::string_view strip_c0_and_space(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

std::optional<std::string> url_host(std::string_view address, std::string* scheme = nullptr) {
    auto parsed = boost::urls::parse_uri(strip_c0_and_space(address));
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    std::string host = utf8::ascii_lower(parsed->encoded_host());
    if (host.empty()) return std::nullopt;
    if (parsed->host_type() == boost::urls::host_type::ipv6) {
        host = "[" + parsed->host_ipv6_address().to_string() + "]";
    }
    if (scheme) *scheme = utf8::ascii_lower(parsed->scheme());
    return host;
}

std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::optional<std::string> trimmed_address(std::optional<std::string_view> address) {
    if (!address) return std::nullopt;
    std::string text = strip_trailing_slashes(utf8::trim(*address));
    if (text.empty()) return std::nullopt;
    return text;
}

bool update_endpoint_allowed(std::string_view address, bool sandbox) {
    std::string scheme;
    auto host = url_host(address, &scheme);
    if (!host) return false;
    if (sandbox) return *host == "127.0.0.1" || *host == "localhost";
    return scheme == "https";
}

std::optional<std::string> update_endpoint(const std::optional<std::string>& release_base, bool sandbox,
                                           bool has_public_key) {
    if (!release_base) return std::nullopt;
    auto base = trimmed_address(std::string_view(*release_base));
    if (!base) return std::nullopt;
    std::string address = *base + "/latest.json";
    if (!boost::urls::parse_uri(address)) return std::nullopt;
    if (!update_endpoint_allowed(address, sandbox)) return std::nullopt;
    if (!has_public_key) return std::nullopt;
    return address;
}

}  // namespace vorn::update
