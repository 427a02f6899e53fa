#pragma once
// The signed-in user's account as last fetched from the web service.
#include <cstdint>
#include <string>

namespace vorn::service {

// The data of GET "/api/user/self".
struct UserSelf {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::string email;
    std::string group;
    std::int64_t quota = 0;
    std::int64_t used_quota = 0;
    bool operator==(const UserSelf&) const = default;
};

struct CachedAccount {
    UserSelf user;
    std::int64_t fetched_at = 0;  // Unix milliseconds
};

}  // namespace vorn::service
