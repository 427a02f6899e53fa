#pragma once
// The bridge's connections that wait on their callers: new ones and idle
// kept-alive ones (no request yet), and those whose caller holds them up (a
// body still arriving, a reply the caller does not take). When the process
// runs out of descriptors, the listener gives up the longest waiting of them
// to make room for a caller that is sending a request now: a connection that
// carries no request costs its client nothing but a reconnect, and one stuck
// on its caller only what that caller already does not take; while a caller
// that cannot be accepted gets no answer at all. A connection whose request
// is with the web service, or whose reply is flowing, is never given up.
#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vorn::bridge {

// Whether an accept or a connect failed because the process (or the system)
// has no descriptor left.
bool out_of_descriptors(const boost::system::error_code& ec);

// What one connection waits on now. Set by the connection's own thread, read
// by whichever thread runs out of descriptors.
class ConnectionWait {
public:
    enum class On : std::uint8_t {
        nothing,  // working: its request is with the web service, or its reply flows
        request,  // no request yet (new, or idle between requests): given up first
        caller,   // its caller: a body still arriving, a reply write not taken
    };
    void set(On on) {
        since_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        on_.store(on, std::memory_order_release);
    }
    On on() const { return on_.load(std::memory_order_acquire); }
    std::int64_t since() const { return since_.load(std::memory_order_relaxed); }
    // Set while a close has been asked for and not yet decided on.
    std::atomic<bool> asked{false};

private:
    std::atomic<On> on_{On::nothing};
    std::atomic<std::int64_t> since_{0};
};

class WaitingConnections {
public:
    // Closes one connection; run on the connection's own executor, where it
    // decides for itself whether it still waits (and clears `asked` if not).
    using Closer = std::function<void()>;

    // Registers a connection for its whole life; the number takes it off again.
    std::uint64_t add(boost::asio::any_io_executor executor, std::shared_ptr<ConnectionWait> wait, Closer close);
    // Takes a connection off (it ended). Harmless when a close is on its way.
    void remove(std::uint64_t id);
    // Has up to `count` connections closing: those waiting for a request
    // first, then those waiting on their callers, the longest waiting first
    // in each group; closes asked for earlier and not yet done count. Returns
    // how many are closing.
    std::size_t close_oldest(std::size_t count);

private:
    struct Entry {
        boost::asio::any_io_executor executor;
        std::shared_ptr<ConnectionWait> wait;
        Closer close;
    };
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Entry> entries_;
};

}  // namespace vorn::bridge
