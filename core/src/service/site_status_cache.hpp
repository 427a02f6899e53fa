#pragma once
// The cached site settings and the result of the last connection check, both
// kept in ServiceState under the state lock.
#include "service/site_status.hpp"

#include <cstdint>
#include <optional>

namespace vorn::service {

struct SiteStatusCache {
    // The last status fetched through get_site_status; never emptied while
    // the program runs (logging out keeps it).
    std::optional<SiteStatus> status;
    std::int64_t stored_at_steady_ms = 0;  // monotonic clock, when `status` was stored
    LineState line;                        // ok, with no latency and no message, at start-up
};

}  // namespace vorn::service
