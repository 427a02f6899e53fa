#pragma once
// The program's one source of time: the instant, durations and pauses go
// through this interface so that time rules and waits are tested without
// sleeping (the test clock lives with the test fakes).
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
    // Pauses the calling thread: for blocking threads only, never the event loop.
    virtual void sleep_millis(std::int64_t millis) = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_millis() const override;
    std::int64_t steady_millis() const override;
    void sleep_millis(std::int64_t millis) override;
};

std::shared_ptr<Clock> system_clock();

}  // namespace vorn
