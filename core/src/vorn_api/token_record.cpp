/*
 * Turns one item of the token list into a Token using the shared field readers. An item that is
 * not an object, lacks "id" or has a member its reader rejects yields none, so callers get either
 * a fully read token or nothing.
 */
#include "vorn_api/token.hpp"

#include "vorn_api/record_fields.hpp"

namespace vorn::api {

std::optional<Token> decode_token(const json::value& item) {
    if (!item.is_object()) return std::nullopt;
    const auto& o = item.get_object();
    if (!json::find(o, "id")) return std::nullopt;
    constexpr auto refuse = OnNull::refuse;
    constexpr auto empty = OnNull::use_default;
    Token t;
    // The && chain stops at the first failed read and the whole token is dropped; only key,
    // model_limits and allow_ips use OnNull::use_default, and every other member is read with
    // OnNull::refuse.
    const bool ok = read_int(o, "id", t.id, refuse) && read_text(o, "name", t.name, refuse) &&
                    read_int(o, "status", t.status, refuse) && read_text(o, "group", t.group, refuse) &&
                    read_int(o, "expired_time", t.expired_time, refuse) &&
                    read_int(o, "remain_quota", t.remain_quota, refuse) &&
                    read_bool(o, "unlimited_quota", t.unlimited_quota, refuse) &&
                    read_int(o, "used_quota", t.used_quota, refuse) &&
                    read_int(o, "created_time", t.created_time, refuse) &&
                    read_int(o, "accessed_time", t.accessed_time, refuse) && read_text(o, "key", t.key, empty) &&
                    read_bool(o, "model_limits_enabled", t.model_limits_enabled, refuse) &&
                    read_text(o, "model_limits", t.model_limits, empty) &&
                    read_text(o, "allow_ips", t.allow_ips, empty) &&
                    read_bool(o, "cross_group_retry", t.cross_group_retry, refuse);
    if (!ok) return std::nullopt;
    return t;
}

}  // namespace vorn::api
