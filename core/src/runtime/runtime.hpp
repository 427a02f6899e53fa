#pragma once
// The application's asynchronous runtime: a pool of worker threads, each
// running its own Asio io_context. Tasks are spread over the workers and stay
// on the one they started on, so an I/O completion is handled by the thread
// that saw it instead of being handed to another (a hand-off costs tens of
// microseconds per step on a busy machine). Commands, the refresh loop and the
// bridge run their tasks here; work that blocks (process starts, hashing)
// goes to a separate pool so it never holds up a worker.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::runtime {

namespace net = boost::asio;

class Runtime {
public:
    // worker_threads 0 picks the number of hardware threads (at least 2).
    explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The first worker's context (long-lived listeners live here).
    net::io_context& context() { return *contexts_.front(); }
    // The workers' contexts in turn, for spreading new tasks.
    net::io_context& next_context();
    net::any_io_executor executor() { return next_context().get_executor(); }
    std::size_t worker_count() const { return workers_.size(); }

    // Starts a detached task on the next worker; an exception escaping it is
    // swallowed, since a task's outcome is its own business.
    template <class Awaitable>
    void spawn(Awaitable&& task) {
        net::co_spawn(next_context(), std::forward<Awaitable>(task), [](std::exception_ptr) {});
    }
    template <class Awaitable>
    void spawn_on(const net::any_io_executor& executor, Awaitable&& task) {
        net::co_spawn(executor, std::forward<Awaitable>(task), [](std::exception_ptr) {});
    }

    // Runs fn on the blocking pool and resumes the awaiting task on its own
    // executor with fn's result (exceptions are rethrown in the task); fn and
    // what it captured end on the blocking thread before the task resumes.
    // Callers pass a named fn (`co_await run_blocking(std::move(job))`): GCC 12
    // destroys a lambda built inside a co_await expression twice, so whatever it
    // captured is released once too often (scripts/check-co-await enforces this).
    template <class Fn>
    auto run_blocking(Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
        using R = std::invoke_result_t<Fn>;
        auto exec = co_await net::this_coro::executor;
        if constexpr (std::is_void_v<R>) {
            auto initiation = [this, exec](auto handler, Fn f) mutable {
                net::post(*blocking_, [exec, job = std::optional<Fn>(std::move(f)),
                                       handler = std::move(handler)]() mutable {
                    std::exception_ptr error;
                    try {
                        (*job)();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    job.reset();
                    net::post(exec, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
                });
            };
            co_await net::async_initiate<decltype(net::use_awaitable), void(std::exception_ptr)>(
                std::move(initiation), net::use_awaitable, std::move(fn));
        } else {
            auto initiation = [this, exec](auto handler, Fn f) mutable {
                net::post(*blocking_, [exec, job = std::optional<Fn>(std::move(f)),
                                       handler = std::move(handler)]() mutable {
                    std::exception_ptr error;
                    std::optional<R> value;
                    try {
                        value.emplace((*job)());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    job.reset();
                    net::post(exec, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                        std::move(handler)(error, std::move(value));
                    });
                });
            };
            auto result = co_await net::async_initiate<decltype(net::use_awaitable),
                                                       void(std::exception_ptr, std::optional<R>)>(
                std::move(initiation), net::use_awaitable, std::move(fn));
            co_return std::move(*result);
        }
    }

    // Submits plain blocking work without waiting for it.
    template <class Fn>
    void post_blocking(Fn fn) {
        net::post(*blocking_, std::move(fn));
    }

    // Stops the workers and the blocking pool and waits for them; pending
    // tasks stay where they are until the runtime is destroyed. Safe to call
    // more than once.
    void stop();

private:
    // An io_context whose services can be shut down ahead of its destruction.
    class WorkerContext : public net::io_context {
    public:
        explicit WorkerContext(int concurrency_hint) : net::io_context(concurrency_hint) {}
        using net::execution_context::shutdown;
    };
    void tear_down();

    std::vector<std::unique_ptr<WorkerContext>> contexts_;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
    std::atomic<std::size_t> next_{0};
    std::unique_ptr<net::thread_pool> blocking_;
    std::vector<std::thread> workers_;
};

// The process-wide runtime, created on first use. At exit its workers are
// stopped (so no task runs while static objects are torn down); what was
// still pending is left in place.
Runtime& shared();

}  // namespace vorn::runtime
