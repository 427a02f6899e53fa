#pragma once
// Time behind an interface so that time rules are tested without sleeping.
#include <chrono>
#include <cstdint>
#include <memory>

namespace vorn {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 UTC; 0 before 1970.
    virtual std::int64_t now_millis() const = 0;
    // Monotonic milliseconds from an arbitrary start, for durations.
    virtual std::int64_t steady_millis() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_millis() const override;
    std::int64_t steady_millis() const override;
};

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

std::shared_ptr<Clock> system_clock();

// Current wall time in milliseconds since 1970 (0 before 1970).
std::int64_t now_millis();

}  // namespace vorn
