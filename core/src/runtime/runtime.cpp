#include "runtime/runtime.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdlib>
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

// A context sets up its event machinery (on Linux an epoll instance, an
// eventfd and a timerfd) with its first timer or socket. Done then, it fails
// when the process is out of descriptors, and the connection that brought it
// is dropped unanswered; done at start, each worker's descriptors are taken
// once and in plain sight.
void set_up_event_machinery(net::io_context& context) {
    net::steady_timer first(context);
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : blocking_(std::make_unique<net::thread_pool>(std::max<std::size_t>(blocking_threads, 1))) {
    tune_allocator();
    if (worker_threads == 0) {
        worker_threads = std::max(2u, std::thread::hardware_concurrency());
    }
    for (std::size_t i = 0; i < worker_threads; ++i) {
        // One thread per context: Asio may then skip most of its locking.
        contexts_.push_back(std::make_unique<WorkerContext>(1));
        set_up_event_machinery(*contexts_.back());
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

Runtime::~Runtime() {
    stop();
    tear_down();
}

void Runtime::stop() {
    guards_.clear();
    for (auto& ctx : contexts_) ctx->stop();
    for (auto& t : workers_) {
        if (t.joinable()) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }
    workers_.clear();
    if (blocking_) {
        blocking_->stop();
        blocking_->join();
    }
}

// A task's frame may hold objects of any context: a socket accepted for
// another worker, a listener whose last owner is a connection elsewhere. So
// every context's services are shut down - which destroys its pending handlers
// and with them those objects, while all services they use still exist -
// before any context is destroyed. The blocking pool goes in between: its
// queued hand-backs hold tasks of the workers. A second round takes whatever
// the first one's destructors queued.
void Runtime::tear_down() {
    for (auto& ctx : contexts_) ctx->shutdown();
    blocking_.reset();
    for (auto& ctx : contexts_) ctx->shutdown();
    contexts_.clear();
}

Runtime& shared() {
    // Kept until the process ends: another static object's destructor may
    // still hand it work at exit. Its workers stop at exit so that nothing
    // runs while static objects are destroyed.
    static Runtime* instance = [] {
        auto* runtime = new Runtime();
        std::atexit([] { shared().stop(); });
        return runtime;
    }();
    return *instance;
}

}  // namespace vorn::runtime
