#pragma once
// A value that counts its copies coming and going, to prove that a coroutine
// helper destroys every copy of a job's capture exactly once: GCC 12 destroys
// some temporaries of a co_await expression twice, which shows here as more
// ends than makes.
#include <atomic>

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

}  // namespace vorn::testing
