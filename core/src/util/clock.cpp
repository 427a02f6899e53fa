/*
 * Implements the clock on std::chrono's wall and steady clocks, shared as a single instance.
 */
#include "util/clock.hpp"

#include <chrono>
#include <thread>

namespace vorn {

std::int64_t SystemClock::now_millis() const {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A wall time before 1970 comes back as 0.
    return ms < 0 ? 0 : ms;
}

std::int64_t SystemClock::steady_millis() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_millis(std::int64_t millis) {
    // Zero or negative durations return at once.
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

std::shared_ptr<Clock> system_clock() {
    // Created on the first call; every caller shares this object.
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace vorn
