#include "runtime/runtime.hpp"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorn::runtime {

namespace {

// Bridge requests allocate and free a few hundred kilobytes each. With the
// allocator's defaults every such free gives memory back to the system (heap
// trim or munmap), and on a multi-core machine each of those interrupts every
// CPU to flush its TLB - which cost more than the request itself. Keep freed
// memory for reuse; only very large blocks (a 96 MiB body) are still mapped
// and returned on their own.
void tune_allocator() {
    static const bool done = [] {
#if defined(__GLIBC__)
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
        return true;
    }();
    (void)done;
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : blocking_(std::max<std::size_t>(blocking_threads, 1)) {
    tune_allocator();
    if (worker_threads == 0) {
        worker_threads = std::max(2u, std::thread::hardware_concurrency());
    }
    for (std::size_t i = 0; i < worker_threads; ++i) {
        // One thread per context: Asio may then skip most of its locking.
        contexts_.push_back(std::make_unique<net::io_context>(1));
        guards_.push_back(net::make_work_guard(*contexts_.back()));
    }
    workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
    }
}

net::io_context& Runtime::next_context() {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guards_.clear();
    for (auto& ctx : contexts_) ctx->stop();
    for (auto& t : workers_) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
            t.join();
        }
    }
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

Runtime& shared() {
    // Never destroyed: detached tasks may still run while static objects of
    // other translation units are torn down at exit.
    static Runtime* instance = new Runtime();
    return *instance;
}

}  // namespace vorn::runtime
