/*
 * Implements the address rules the header names on top of Boost.URL. Most checks parse the text,
 * lower-case the scheme and compare the lower-cased host to fixed names, while two rules only
 * compare text prefixes and never parse. Hosts go through host_is_whole first, so a name that only
 * begins like a local one never matches, and browser_read trims the text the way a browser does
 * before parsing.
 */
#include "util/address_rules.hpp"

#include "util/utf8.hpp"

#include <boost/url/parse.hpp>

#include <optional>
#include <string>

namespace vorn::address {
namespace {

// An exact match on an already lower-cased host; callers pass host_of's result, which is empty for
// a host that is not whole, so that case never matches.
bool is_local_name(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

bool is_loopback_name(std::string_view host) { return is_local_name(host) || host == "[::1]"; }

std::string scheme_of(boost::urls::url_view url) { return utf8::ascii_lower(url.scheme()); }

// The parser reads "http://127.0.0.1.evil.example/" as the IPv4 host
// 127.0.0.1 followed by the path ".evil.example/", while an HTTP client
// connects to the whole name. A path right after a host begins with "/";
// when it does not, the reported host is only the start of the real one.
bool host_is_whole(boost::urls::url_view url) {
    const auto path = url.encoded_path();
    return !url.has_authority() || path.empty() || path.front() == '/';
}

// The host in lower case, empty when it is not the whole host.
std::string host_of(boost::urls::url_view url) {
    return host_is_whole(url) ? utf8::ascii_lower(url.encoded_host()) : std::string();
}

// Every byte up to 0x20, meaning controls and space, goes from both ends; bytes inside the text
// are left as they are.
std::string_view strip_c0_and_space(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// The scheme and host of a browser-style reading; none without a host.
struct SchemeAndHost {
    std::string scheme;
    std::string host;
    bool whole_host = true;
};
std::optional<SchemeAndHost> browser_read(std::string_view text) {
    auto parsed = boost::urls::parse_uri(strip_c0_and_space(text));
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    std::string host = utf8::ascii_lower(parsed->encoded_host());
    if (host.empty()) return std::nullopt;
    // An IPv6 host is rebuilt from the parsed address and put in brackets, so its text comes from
    // the parser rather than from how it was typed.
    if (parsed->host_type() == boost::urls::host_type::ipv6) host = "[" + parsed->host_ipv6_address().to_string() + "]";
    // The wholeness flag travels separately because only local_any_scheme needs it.
    return SchemeAndHost{scheme_of(*parsed), std::move(host), host_is_whole(*parsed)};
}

}  // namespace

bool https_or_http_local(boost::urls::url_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme == "https") return true;
    return scheme == "http" && is_local_name(host_of(url));
}

bool https_or_http_local(std::string_view text) {
    // parse_uri needs a scheme, so relative text such as "//host/" is false.
    auto parsed = boost::urls::parse_uri(text);
    return parsed && https_or_http_local(*parsed);
}

bool https_or_http_loopback(boost::urls::url_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme == "https") return true;
    return scheme == "http" && is_loopback_name(host_of(url));
}

bool https_or_http_loopback_no_user(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->has_userinfo() || parsed->encoded_host().empty()) return false;
    return https_or_http_loopback(*parsed);
}

bool https_or_http_local_prefix(std::string_view text) {
    return text.starts_with("https://") || text.starts_with("http://127.0.0.1") || text.starts_with("http://localhost");
}

bool https_or_http_local_with_port(std::string_view text) {
    if (text.starts_with("https://")) return true;
    for (std::string_view prefix : {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")}) {
        if (!text.starts_with(prefix)) continue;
        const std::string_view rest = text.substr(prefix.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0) return false;
        return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#';
    }
    return false;
}

bool loopback_any_scheme(std::string_view text) {
    // An absolute URL takes no fragment, so text with "#" is false.
    auto url = boost::urls::parse_absolute_uri(text);
    if (!url || !url->has_authority() || !host_is_whole(*url)) return false;
    return is_loopback_name(utf8::ascii_lower(url->host()));
}

bool local_any_scheme(std::string_view text) {
    auto read = browser_read(text);
    // The host must be whole, since a local name at the start of a longer host names another
    // machine.
    return read && read->whole_host && is_local_name(read->host);
}

bool https_only(std::string_view text) {
    auto read = browser_read(text);
    // The host is not checked for wholeness: over https, any present host is accepted.
    return read && read->scheme == "https";
}

}  // namespace vorn::address
