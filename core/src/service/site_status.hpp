#pragma once
// The web service's public settings (GET "/api/status") as the service keeps
// them, and the connection line measured by every fetch. Fetching them is the
// web-service client's work (vorn_api/site_status.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::service {

struct RawAnnouncement {
    std::string content;
    std::string publish_date;
    std::string type;
    std::string extra;
    bool operator==(const RawAnnouncement&) const = default;
};

struct RawApiInfo {
    std::string route;
    std::string url;
    std::string description;
    bool operator==(const RawApiInfo&) const = default;
};

struct SiteStatus {
    std::string system_name;
    std::string server_address;
    std::string docs_link;
    bool register_enabled = false;
    // Money settings, kept exactly as received (zero and negatives included).
    double quota_per_unit = 500000;
    std::string quota_display_type = "USD";
    double usd_exchange_rate = 1;
    std::string custom_currency_symbol;
    double custom_currency_exchange_rate = 1;
    bool captcha_protect_login = false;
    std::vector<RawAnnouncement> announcements;
    std::vector<RawApiInfo> api_info;
    bool operator==(const SiteStatus&) const = default;
};

// The result of the last connection check.
struct LineState {
    bool ok = true;
    std::optional<std::uint64_t> latency_ms;
    std::optional<std::string> message;
    bool operator==(const LineState&) const = default;
};

inline constexpr std::int64_t kSiteStatusFreshSeconds = 600;
inline constexpr std::int64_t kSlowLineMillis = 1500;  // above this a good check is "slow"

}  // namespace vorn::service
