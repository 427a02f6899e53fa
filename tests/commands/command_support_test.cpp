// The command bodies' coroutine helper runs a job on the blocking pool through
// a std::function: every copy of the job's capture made on the way is
// destroyed exactly once, whether the job answers or throws.
#include "command_support.hpp"

#include "fakes/lifetime_tally.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::testing {
namespace {

namespace net = runtime::net;

struct Seen {
    std::vector<std::string> outcomes;  // the value, or the error's code
    std::vector<int> alive_after;       // copies alive after each job (only the original's: 1)
};

std::string outcome(const app::CommandResult& result) {
    return result ? json::write_compact(*result) : result.error().code;
}

net::awaitable<void> run_bodies(runtime::Runtime& rt, LifetimeTally& tally, Seen& seen) {
    app::CommandContext ctx{"test", nullptr, nullptr, rt};
    Tracked original(tally);
    {
        auto body = [original]() -> app::CommandResult { return json::value(7); };
        app::CommandResult result = co_await app::blocking(ctx, std::move(body));
        seen.outcomes.push_back(outcome(result));
    }
    seen.alive_after.push_back(tally.alive());
    {
        auto body = [original]() -> app::CommandResult { throw std::runtime_error("disk gone"); };
        app::CommandResult result = co_await app::blocking(ctx, std::move(body));
        seen.outcomes.push_back(outcome(result));
    }
    seen.alive_after.push_back(tally.alive());
    {
        std::function<app::CommandResult()> body = [original]() -> app::CommandResult { return json::value("x"); };
        app::CommandResult result = co_await app::run_blocking_body(ctx, std::move(body));
        seen.outcomes.push_back(outcome(result));
    }
    seen.alive_after.push_back(tally.alive());
}

TEST(BlockingBody, DestroysEveryCopyOfABodysCaptureOnce) {
    runtime::Runtime rt(1, 1);
    LifetimeTally tally;
    Seen seen;
    ASSERT_TRUE(run_to_end(rt, run_bodies(rt, tally, seen)));
    EXPECT_EQ(seen.outcomes, (std::vector<std::string>{"7", "io", "\"x\""}));
    EXPECT_EQ(seen.alive_after, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(tally.alive(), 0);
}

}  // namespace
}  // namespace vorn::testing
