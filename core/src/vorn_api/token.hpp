#pragma once
// The web service's API keys ("tokens") as its token list returns them.
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::api {

struct Token {
    std::int64_t id = 0;
    std::string name;
    std::int64_t status = 0;  // 1: enabled
    std::string group;
    std::int64_t expired_time = 0;  // -1: never; else Unix seconds
    std::int64_t remain_quota = 0;
    bool unlimited_quota = false;
    std::int64_t used_quota = 0;
    std::int64_t created_time = 0;
    std::int64_t accessed_time = 0;
    std::string key;
    bool model_limits_enabled = false;
    std::string model_limits;
    std::string allow_ips;
    bool cross_group_retry = false;
    bool operator==(const Token&) const = default;
};

// None when "id" is missing or a member breaks its table.
std::optional<Token> decode_token(const json::value& item);

// Three characters with which the web service's API keys begin.
inline constexpr std::string_view kApiKeyPrefix = "sk-";

}  // namespace vorn::api
