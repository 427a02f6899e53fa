/*
 * Works out what the set-up step takes from the environment: the origin, status and shop
 * addresses, the Codex package folders, the isolation flag, the mirror settings and the release
 * base, plus the update endpoint built from that base. Environment values are read only in the
 * sandbox, through env_opt, and an origin, status or shop override counts only when its host is
 * loopback. Outside the sandbox the built-in defaults always apply.
 */
#include "shell/setup_rules.hpp"

#include "util/utf8.hpp"

#include <boost/url/parse.hpp>

namespace vorn::shell {

namespace {

// The host as a URL parser reports it: lower case, an IPv6 address in brackets.
// Like a browser's URL parser, leading and trailing spaces and control
// characters are not part of the address.
std::string_view strip_c0_and_space(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// Returns nothing for text that does not parse or has no authority part, or an empty host. An IPv6
// host is printed again by the parser, so different spellings of one address compare as one
// string. The scheme goes to `scheme` only when asked for.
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

bool override_allowed(bool sandbox, std::string_view address) {
    if (!sandbox) return false;
    auto host = url_host(address);
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

// No lookup happens when the value is not allowed or there is no lookup function. A value that is
// not valid UTF-8 counts as unset, while an empty value is returned as it is.
std::optional<std::string> env_opt(const service::EnvLookup& env, std::string_view name, bool allowed) {
    if (!allowed || !env) return std::nullopt;
    auto value = env(name);
    if (!value || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

// For example, "  abc// " is trimmed to "abc//" and then becomes "abc". A text of only slashes
// ends up empty and gives nothing.
std::optional<std::string> trimmed_address(std::optional<std::string_view> address) {
    if (!address) return std::nullopt;
    std::string text = strip_trailing_slashes(utf8::trim(*address));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> release_base_url(bool sandbox, const service::EnvLookup& env) {
    // In the sandbox an unset variable gives "", which trimmed_address turns into nothing, so
    // there is no update endpoint.
    std::string base = sandbox ? env_opt(env, "VORN_RELEASE_BASE_URL", true).value_or("")
                               : std::string(kDefaultReleaseBase);
    // Trim first, then drop the slashes; white space between them is kept as
    // part of the address (and later fails to parse).
    return trimmed_address(std::string_view(base));
}

bool update_endpoint_allowed(std::string_view address, bool sandbox) {
    std::string scheme;
    auto host = url_host(address, &scheme);
    if (!host) return false;
    // In the sandbox only these two host names pass, whatever the scheme. Outside it any host
    // passes, but only over https.
    if (sandbox) return *host == "127.0.0.1" || *host == "localhost";
    return scheme == "https";
}

std::optional<std::string> update_endpoint(const std::optional<std::string>& release_base, bool sandbox,
                                           bool has_public_key) {
    if (!release_base) return std::nullopt;
    auto base = trimmed_address(std::string_view(*release_base));
    if (!base) return std::nullopt;
    // The base is trimmed again, so a base ending in slashes does not produce "//latest.json".
    std::string address = *base + "/latest.json";
    if (!boost::urls::parse_uri(address)) return std::nullopt;
    if (!update_endpoint_allowed(address, sandbox)) return std::nullopt;
    // The public key is checked last. Any failed check before it also gives nothing.
    if (!has_public_key) return std::nullopt;
    return address;
}

SetupInputs resolve_setup_inputs(bool sandbox, const service::EnvLookup& env,
                                 const std::optional<std::filesystem::path>& resource_dir) {
    SetupInputs in;
    auto origin = env_opt(env, "VORN_ORIGIN", sandbox);
    in.origin = origin && override_allowed(sandbox, *origin) ? *origin : std::string(service::kBuiltInOrigin);

    in.status_url = std::string(kDefaultStatusUrl);
    if (auto status = env_opt(env, "VORN_STATUS_URL", sandbox)) {
        // An empty value is taken even though it has no host.
        if (status->empty() || override_allowed(sandbox, *status)) in.status_url = *status;
    }

    // The order is: the default outside the sandbox, then a loopback override, then the overridden
    // origin with "/shop". For example, origin "x/" gives "x/shop". Otherwise there is no shop
    // address.
    std::optional<std::string> shop;
    if (!sandbox) {
        shop = std::string(kDefaultShopUrl);
    } else if (auto over = env_opt(env, "VORN_SHOP_URL", true); over && override_allowed(true, *over)) {
        shop = *over;
    } else if (in.origin != service::kBuiltInOrigin) {
        shop = strip_trailing_slashes(in.origin) + "/shop";
    }
    in.shop_url = trimmed_address(shop ? std::optional<std::string_view>(*shop) : std::nullopt);

    // The bundled folder comes first; the sandbox override is added after it and marked true.
    if (resource_dir) in.package_dirs.push_back({*resource_dir / "codex-package", false});
    if (sandbox && env) {
        // Taken as an operating-system path, without any text check.
        if (auto dir = env("VORN_CODEX_PACKAGE_DIR")) in.package_dirs.push_back({std::filesystem::path(*dir), true});
    }
    // Only the exact text "1" turns isolation on, with an empty list.
    if (auto isolate = env_opt(env, "VORN_LAUNCHER_ISOLATE_CODEX", sandbox); isolate && *isolate == "1") {
        in.isolate_codex = std::vector<std::filesystem::path>{};
    }
    // The mirror values get no host check, only the sandbox and UTF-8 checks of env_opt.
    in.mirror_link = env_opt(env, "VORN_PACKAGE_MIRROR_URL", sandbox);
    in.mirror_code = env_opt(env, "VORN_PACKAGE_MIRROR_CODE", sandbox);
    in.release_base = release_base_url(sandbox, env);
    return in;
}

}  // namespace vorn::shell
