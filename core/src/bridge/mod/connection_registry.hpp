#pragma once
// Every connection of one bridge run, with what it waits on and when it last
// moved. When the process runs out of descriptors, the listener gives up the
// longest-stalled of those that wait on their callers, to make room for a
// caller that is sending a request now: new and idle kept-alive connections
// (no request yet) go first, since they cost their clients nothing but a
// reconnect; then those whose caller holds them up (a body still arriving, a
// reply the caller does not take), which lose only what their callers do not
// take; while a caller that cannot be accepted gets no answer at all. A
// connection whose request is with the web service, or whose reply is
// flowing, is never given up.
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

// What one connection waits on now, and when it last moved: the start of the
// wait, or the caller taking part of a reply since. Set by the connection's
// own thread, read by whichever thread runs out of descriptors.
class ConnectionWait {
public:
    enum class On : std::uint8_t {
        nothing,  // working: its request is with the web service, or its reply flows
        request,  // no request (new, idle between requests, or done and closing): given up first
        caller,   // its caller: a body still arriving, a reply write not taken
    };
    void set(On on) {
        progressed();
        on_.store(on, std::memory_order_release);
    }
    // The caller took something: it is no longer stalled since the wait began.
    void progressed() {
        last_progress_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    On on() const { return on_.load(std::memory_order_acquire); }
    std::int64_t last_progress() const { return last_progress_.load(std::memory_order_relaxed); }
    // Set while a close has been asked for and not yet decided on.
    std::atomic<bool> asked{false};

private:
    std::atomic<On> on_{On::nothing};
    std::atomic<std::int64_t> last_progress_{0};
};

class ConnectionRegistry {
public:
    // Closes one connection; run on the connection's own executor, where it
    // decides for itself whether it still waits (and clears `asked` if not).
    using Closer = std::function<void()>;

    // Registers a connection for its whole life; the number takes it off again.
    std::uint64_t add(boost::asio::any_io_executor executor, std::shared_ptr<ConnectionWait> wait, Closer close);
    // Takes a connection off (it ended). Harmless when a close is on its way.
    void remove(std::uint64_t id);
    // Has up to `count` connections closing: those waiting for a request
    // first, then those waiting on their callers, the longest stalled (by
    // their last progress) first in each group; closes asked for earlier and
    // not yet done count. Returns how many are closing.
    std::size_t close_most_stalled(std::size_t count);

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
