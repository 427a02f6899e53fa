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

std::shared_ptr<Clock> system_clock();

// Current wall time in milliseconds since 1970 (0 before 1970).
std::int64_t now_millis();

}  // namespace vorn
