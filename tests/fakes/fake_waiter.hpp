#pragma once
// Time for the Codex wait loops that moves only when they sleep, with a hook
// that lets a test change the world at a given moment.
#include "codex_app/launch.hpp"

#include <functional>

namespace vorn::testing {

class FakeWaiter final : public codex_app::Waiter {
public:
    std::int64_t now_ms() override { return now; }
    void sleep_ms(std::int64_t millis) override {
        now += millis;
        slept += millis;
        if (on_time) on_time(now);
    }

    std::int64_t now = 1'000'000;
    std::int64_t slept = 0;
    std::function<void(std::int64_t now)> on_time;
};

}  // namespace vorn::testing
