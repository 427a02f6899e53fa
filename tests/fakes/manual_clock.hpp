#pragma once
// The test clock: time rules and waits are tested without sleeping.
#include "util/clock.hpp"

#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

namespace vorn {

// A clock that moves only when told to or when it is asked to sleep. Each
// sleep is recorded, and `on_sleep` (given the new monotonic time) lets a test
// change the world at a chosen moment of a wait loop.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_millis = 1'700'000'000'000, std::int64_t steady = 0)
        : wall_(wall_millis), steady_(steady) {}
    std::int64_t now_millis() const override { return wall_; }
    std::int64_t steady_millis() const override { return steady_; }
    void sleep_millis(std::int64_t millis) override {
        advance(millis);
        sleeps.push_back(millis);
        if (on_sleep) on_sleep(steady_);
    }
    void advance(std::int64_t millis) {
        wall_ += millis;
        steady_ += millis;
    }
    void set_wall(std::int64_t millis) { wall_ = millis; }
    std::int64_t slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), std::int64_t{0}); }

    std::vector<std::int64_t> sleeps;
    std::function<void(std::int64_t steady)> on_sleep;

private:
    std::int64_t wall_;
    std::int64_t steady_;
};

}  // namespace vorn
