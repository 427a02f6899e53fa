#pragma once
// The bridge's connections that are waiting for a request head: new ones and
// idle kept-alive ones. When the process runs out of descriptors, the listener
// gives up the oldest of them to make room for a caller that is sending a
// request now: a connection that carries no request costs its client nothing
// but a reconnect, while a caller that cannot be accepted gets no answer at all.
#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vorn::bridge {

class WaitingConnections {
public:
    // Closes one connection; run on the connection's own executor, where it
    // decides for itself whether it is still waiting.
    using Closer = std::function<void()>;

    // Registers a waiting connection; the number takes it off again.
    std::uint64_t add(boost::asio::any_io_executor executor, Closer close);
    // Takes a connection off (its head has arrived, or it ended). Harmless
    // when it was given up meanwhile.
    void remove(std::uint64_t id);
    // Asks the `count` longest waiting connections to close and forgets them.
    // Returns how many were asked.
    std::size_t close_oldest(std::size_t count);

private:
    struct Entry {
        boost::asio::any_io_executor executor;
        Closer close;
    };
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Entry> entries_;  // numbers rise with time: oldest first
};

}  // namespace vorn::bridge
