#include "util/clock.hpp"

namespace vorn {

std::int64_t SystemClock::now_millis() const { return vorn::now_millis(); }

std::int64_t SystemClock::steady_millis() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Clock> system_clock() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::int64_t now_millis() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

}  // namespace vorn
