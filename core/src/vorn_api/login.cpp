/*
 * Reads a login reply. decode_user_brief takes the user from the reply data, and
 * extract_session_cookie picks the session value from the "set-cookie" headers. parse_login_reply
 * joins the two and fails if either is missing.
 */
#include "vorn_api/login.hpp"

#include "util/utf8.hpp"
#include "vorn_api/record_fields.hpp"

namespace vorn::api {
namespace {

// Control bytes (tab aside) or bytes of 0x7F and above make a header value
// unfit to carry a cookie; such a value is not looked into at all.
bool is_plain_header_text(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    return true;
}

}  // namespace

std::optional<UserBrief> decode_user_brief(const json::value& data) {
    if (!data.is_object()) return std::nullopt;
    const auto& o = data.get_object();
    UserBrief user;
    // "id" must be present. The other members may be absent and keep their empty defaults, but a
    // null in any of them refuses the user.
    if (!json::find(o, "id")) return std::nullopt;
    const bool ok = read_int(o, "id", user.id, OnNull::refuse) &&
                    read_text(o, "username", user.username, OnNull::refuse) &&
                    read_text(o, "display_name", user.display_name, OnNull::refuse) &&
                    read_text(o, "group", user.group, OnNull::refuse);
    if (!ok) return std::nullopt;
    return user;
}

std::optional<std::string> extract_session_cookie(const Headers& headers) {
    constexpr std::string_view prefix = "session=";
    std::optional<std::string> found;
    for (const auto& [name, value] : headers) {
        if (name != "set-cookie" || !is_plain_header_text(value)) continue;
        std::string_view cookie = value;
        // Only the part before the first ";" is the name=value pair; attributes such as Path are
        // dropped.
        cookie = utf8::trim(cookie.substr(0, cookie.find(';')));
        // The prefix match is case-sensitive, and an empty value ("session=") is skipped, so it
        // cannot overwrite an earlier usable cookie.
        if (cookie.size() <= prefix.size() || cookie.substr(0, prefix.size()) != prefix) continue;
        // Later headers overwrite earlier ones, so the last matching cookie wins.
        found = std::string(cookie.substr(prefix.size()));
    }
    return found;
}

Result<LoginReply> parse_login_reply(const json::value& data, const std::optional<std::string>& cookie) {
    auto user = decode_user_brief(data);
    // The user is checked first, so a bad user is reported as unexpected data even when the cookie
    // is also missing.
    if (!user) return fail("server", kUnexpectedData);
    if (!cookie) return fail("server", "登录成功了，但网站没有返回登录凭证，请重试。");
    return LoginReply{std::move(*user), *cookie};
}

}  // namespace vorn::api
