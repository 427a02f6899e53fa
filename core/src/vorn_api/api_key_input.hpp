#pragma once
// The key form's content, checked and normalised before a key is created or
// edited, and the token body the web service's token endpoint takes.
#include "service/app_error.hpp"
#include "service/site_status.hpp"
#include "util/json.hpp"
#include "vorn_api/token.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
struct Session;
}  // namespace vorn::service

namespace vorn::api {

// The form as the key commands decode it.
struct ApiKeyInput {
    std::string name;
    std::string group;
    std::optional<std::int64_t> expires_at;  // Unix seconds; none: never expires
    bool unlimited = false;
    double amount = 0;  // in the site's display currency; ignored when unlimited
    std::vector<std::string> model_limits;
    std::string allow_ips;
    bool cross_group_retry = false;
};

struct ValidatedKeyInput {
    std::string name;
    std::string group;
    std::int64_t expired_time = -1;  // -1: never
    std::int64_t remain_quota = 0;   // quota units; 0 when unlimited
    bool unlimited = false;
    std::vector<std::string> model_limits;
    std::string allow_ips;  // accepted entries joined by "\n"
    bool cross_group_retry = false;
    bool operator==(const ValidatedKeyInput&) const = default;
};

inline constexpr std::size_t kMaxKeyNameBytes = 50;
inline constexpr std::size_t kMaxModelLimitBytes = 120;
inline constexpr std::size_t kMaxModelLimits = 300;
inline constexpr std::size_t kMaxAllowIps = 100;
inline constexpr double kMaxKeyAmount = 1'000'000'000;
// An expiry must lie at least this far ahead, so it has not passed by the
// time the service stores it.
inline constexpr std::int64_t kExpiryMarginSeconds = 30;

// The checks that need no web service, in the order the form is checked.
// Name: trimmed, 1 to 50 UTF-8 bytes, no control character.
Result<std::string> check_key_name(std::string_view name);
// `current_expiry` is the edited key's expiry (none on create).
Result<std::int64_t> check_key_expiry(std::optional<std::int64_t> expires_at, std::int64_t now_seconds,
                                      std::optional<std::int64_t> current_expiry);
Result<> check_key_amount(double amount);
// The amount in the site's money converted to quota units.
std::int64_t amount_to_quota(double amount, const service::SiteStatus& site);
Result<std::vector<std::string>> check_model_limits(const std::vector<std::string>& entries);
// The allow-list text normalised to one accepted entry per line.
Result<std::string> parse_allow_ips(std::string_view text);

// The whole check: name, group (from the user's groups; an update may keep the
// key's current group), expiry, quota, model limits, allowed addresses. A
// rejected session is dropped before its error returns.
Result<ValidatedKeyInput> validate_api_key_input(service::Service& service, const service::Session& session,
                                                 const ApiKeyInput& input, const Token* current);

// The nine members in the order the token endpoint expects; an update appends "id".
json::object build_token_body(const ValidatedKeyInput& input);

}  // namespace vorn::api
