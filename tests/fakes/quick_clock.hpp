#pragma once
// For tests that drive real processes through wait loops that would take
// seconds: every wait passes 25 times faster, the wall clock is the system's.
#include "util/clock.hpp"

#include <chrono>
#include <cstdint>
#include <thread>

namespace vorn::testing {

class QuickClock final : public Clock {
public:
    std::int64_t now_millis() const override { return system_clock()->now_millis(); }
    std::int64_t steady_millis() const override { return steady_; }
    void sleep_millis(std::int64_t millis) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(millis / 25 + 1));
        steady_ += millis;
    }

private:
    std::int64_t steady_ = 0;
};

}  // namespace vorn::testing
