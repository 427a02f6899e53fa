/*
 * Derives the update manifest address from a release base and applies the address rule, which
 * differs between sandbox mode and normal runs.
 */
#include "update/endpoint_rules.hpp"

#include "util/address_rules.hpp"
#include "util/utf8.hpp"

#include <boost/url/parse.hpp>

namespace vorn::update {

namespace {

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
    return sandbox ? address::local_any_scheme(address) : address::https_only(address);
}

std::optional<std::string> update_endpoint(const std::optional<std::string>& release_base, bool sandbox,
                                           bool has_public_key) {
    if (!release_base) return std::nullopt;
    auto base = trimmed_address(std::string_view(*release_base));
    if (!base) return std::nullopt;
    std::string address = *base + "/latest.json";
    if (!boost::urls::parse_uri(address)) return std::nullopt;
    if (!update_endpoint_allowed(address, sandbox)) return std::nullopt;
    // Without a public key no endpoint is offered, even for an address that passed every other
    // check.
    if (!has_public_key) return std::nullopt;
    return address;
}

}  // namespace vorn::update
