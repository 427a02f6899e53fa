#pragma once
// Fetching the web service's public settings (GET "/api/status"), kept for 600
// seconds, and recording the connection line measured by every fetch.
#include "service/app_error.hpp"
#include "service/site_status.hpp"
#include "util/json.hpp"

#include <optional>

namespace vorn::service {

struct Service;

// None when a member has another JSON type than its table allows.
std::optional<SiteStatus> decode_site_status(const json::value& data);

// One plain fetch; touches neither the cache nor the line.
Result<SiteStatus> fetch_site_status(Service& service);
// The cached read (fresh below 600 whole seconds) that records the line state.
Result<SiteStatus> get_site_status(Service& service, bool force);
// Never fails: falls back to the cached copy of any age, then to the defaults.
SiteStatus load_site_status(Service& service);

}  // namespace vorn::service
