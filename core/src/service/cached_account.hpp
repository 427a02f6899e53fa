#pragma once
// The signed-in user's account as last fetched from the web service.
#include "util/json.hpp"

#include <cstdint>

namespace vorn::service {

struct CachedAccount {
    json::value value;
    std::int64_t fetched_at = 0;  // Unix milliseconds
};

}  // namespace vorn::service
