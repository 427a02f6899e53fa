#pragma once
// The cached site settings and the result of the last connection check.
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::service {

struct SiteStatusCache {
    std::optional<json::value> settings;
    std::int64_t fetched_at = 0;  // Unix milliseconds
    bool line_ok = true;
    std::optional<std::int64_t> latency_ms;
    std::string line_message;
};

}  // namespace vorn::service
