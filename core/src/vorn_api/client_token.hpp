#pragma once
// Which API keys count as the client's own, and which are restricted.
#include "vorn_api/token.hpp"

#include <string>
#include <string_view>

namespace vorn::provision {

// 44 bytes in UTF-8.
inline constexpr std::string_view kClientTokenName = "Vorn 客户端自动创建，请勿删除！";
inline constexpr std::size_t kGroupTokenNameMaxBytes = 50;

// "Vorn Codex · " + as many whole characters of the group as fit in 50 bytes;
// "Vorn Codex" for an empty group.
std::string group_token_name(std::string_view group);

bool is_client_token_name(std::string_view name, std::string_view group);

// Limited to some models (when the limit is on) or to some addresses.
bool token_is_restricted(const api::Token& token);

}  // namespace vorn::provision
