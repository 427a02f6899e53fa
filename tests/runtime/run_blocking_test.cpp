// Runtime::run_blocking hands a job to the blocking pool and back: every copy
// of the job's capture made on the way must be destroyed exactly once, for a
// value, for nothing and for an exception.
#include "runtime/runtime.hpp"

#include "fakes/lifetime_tally.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vorn::testing {
namespace {

namespace net = runtime::net;

struct Seen {
    int value = 0;
    bool rethrown = false;
    std::vector<int> alive_after;  // copies alive after each job (only the original's: 1)
};

net::awaitable<void> run_jobs(runtime::Runtime& rt, LifetimeTally& tally, Seen& seen) {
    Tracked original(tally);
    {
        auto job = [original] { return 7; };
        seen.value = co_await rt.run_blocking(std::move(job));
    }
    seen.alive_after.push_back(tally.alive());
    {
        auto job = [original] {};
        co_await rt.run_blocking(std::move(job));
    }
    seen.alive_after.push_back(tally.alive());
    {
        auto job = [original]() -> int { throw std::runtime_error("refused"); };
        try {
            co_await rt.run_blocking(std::move(job));
        } catch (const std::runtime_error&) {
            seen.rethrown = true;
        }
    }
    seen.alive_after.push_back(tally.alive());
}

TEST(RunBlocking, DestroysEveryCopyOfAJobsCaptureOnce) {
    runtime::Runtime rt(1, 1);
    LifetimeTally tally;
    Seen seen;
    ASSERT_TRUE(run_to_end(rt, run_jobs(rt, tally, seen)));
    EXPECT_EQ(seen.value, 7);
    EXPECT_TRUE(seen.rethrown);
    EXPECT_EQ(seen.alive_after, (std::vector<int>{1, 1, 1}));
    EXPECT_GT(tally.made.load(), 3);
    EXPECT_EQ(tally.alive(), 0);
}

}  // namespace
}  // namespace vorn::testing
