#pragma once
// Keeping the signed-in account in step with the web service, and finishing a
// login once the service has answered it with a session cookie.
#include "service/app_error.hpp"
#include "service/cached_account.hpp"
#include "service/secret_store.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <string>

namespace vorn::service {

struct Service;

inline constexpr std::string_view kLoginNotAccepted =
    "登录没有完成：网站没有接受这次的登录凭证。请再试一次；一直这样请联系客服。";

// Decodes the reply data; a wrong member type or a missing id is "server".
Result<UserSelf> decode_user_self(const json::value& data);

Result<UserSelf> fetch_user_self(Service& service, const Session& session);

// Refreshes the site status and the account; drops a session the service no
// longer accepts. Never fails; callers take the state snapshot afterwards.
void sync_account(Service& service, bool force);

Result<> complete_login(Service& service, std::string cookie, std::int64_t user_id, std::string username);

}  // namespace vorn::service
