#pragma once
// The test clock: time rules are tested without sleeping.
#include "util/clock.hpp"

#include <cstdint>

namespace vorn {

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_millis = 1'700'000'000'000, std::int64_t steady = 0)
        : wall_(wall_millis), steady_(steady) {}
    std::int64_t now_millis() const override { return wall_; }
    std::int64_t steady_millis() const override { return steady_; }
    void advance(std::int64_t millis) {
        wall_ += millis;
        steady_ += millis;
    }
    void set_wall(std::int64_t millis) { wall_ = millis; }

private:
    std::int64_t wall_;
    std::int64_t steady_;
};

}  // namespace vorn
