#pragma once
// Reading a login reply: the session cookie from "set-cookie" and the user
// from the reply's data.
#include "service/app_error.hpp"
#include "util/json.hpp"
#include "vorn_api/reply.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vorn::api {

struct UserBrief {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::string group;
    bool operator==(const UserBrief&) const = default;
};

// None when a member has another type than its table allows or "id" is missing.
std::optional<UserBrief> decode_user_brief(const json::value& data);

// The value of the last usable "session=" cookie among the "set-cookie"
// headers, or none.
std::optional<std::string> extract_session_cookie(const Headers& headers);

struct LoginReply {
    UserBrief user;
    std::string cookie;
};

Result<LoginReply> parse_login_reply(const json::value& data, const std::optional<std::string>& cookie);

}  // namespace vorn::api
