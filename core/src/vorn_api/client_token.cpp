/*
 * Names the client's own API keys and tells whether a key carries model or address limits.
 * is_client_token_name reuses group_token_name, so both agree on the per-group name.
 */
#include "vorn_api/client_token.hpp"

#include "util/utf8.hpp"

namespace vorn::provision {

std::string group_token_name(std::string_view group) {
    if (group.empty()) return "Vorn Codex";
    std::string name = "Vorn Codex · ";
    // The prefix takes 14 bytes ("·" is two bytes in UTF-8), which leaves 36 bytes for whole
    // characters of the group.
    name += utf8::take_bytes(group, kGroupTokenNameMaxBytes - name.size());
    return name;
}

bool is_client_token_name(std::string_view name, std::string_view group) {
    // The plain "Vorn Codex" name matches whatever the group is.
    return name == kClientTokenName || name == group_token_name(group) || name == "Vorn Codex";
}

bool token_is_restricted(const api::Token& token) {
    if (token.model_limits_enabled && !utf8::is_blank(token.model_limits)) return true;
    return !utf8::is_blank(token.allow_ips);
}

}  // namespace vorn::provision
