#pragma once
// A value that counts its copies coming and going, to prove that a coroutine
// helper destroys every copy of a job's capture exactly once: GCC 12 destroys
// some temporaries of a co_await expression twice, which shows here as more
// ends than makes.
#include "runtime/runtime.hpp"

#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

namespace vorn::testing {

struct LifetimeTally {
    std::atomic<int> made{0};
    std::atomic<int> ended{0};
    int alive() const { return made.load() - ended.load(); }
};

class Tracked {
public:
    explicit Tracked(LifetimeTally& tally) : tally_(&tally) { ++tally_->made; }
    Tracked(const Tracked& other) : tally_(other.tally_) { ++tally_->made; }
    Tracked(Tracked&& other) noexcept : tally_(other.tally_) { ++tally_->made; }
    Tracked& operator=(const Tracked&) = delete;
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() { ++tally_->ended; }

private:
    LifetimeTally* tally_;
};

// Runs a task that passes Tracked values through a helper on the runtime's
// first worker; false when it has not ended within 30 seconds.
inline bool run_to_end(runtime::Runtime& rt, runtime::net::awaitable<void> task) {
    auto done = runtime::net::co_spawn(rt.context(), std::move(task), runtime::net::use_future);
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    done.get();
    return true;
}

}  // namespace vorn::testing
