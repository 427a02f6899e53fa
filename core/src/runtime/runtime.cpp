#include "runtime/runtime.hpp"

#include <algorithm>

namespace vorn::runtime {

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : blocking_(std::max<std::size_t>(blocking_threads, 1)) {
    if (worker_threads == 0) {
        worker_threads = std::max(2u, std::thread::hardware_concurrency());
    }
    guard_.emplace(context_.get_executor());
    workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] { context_.run(); });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    context_.stop();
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
