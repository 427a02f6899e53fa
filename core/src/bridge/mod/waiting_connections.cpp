/*
 * Numbers each registered connection with an increasing counter and keeps it in an ordered map, so
 * the lowest numbers are the earliest registered still present. close_oldest takes up to `count`
 * of those under the lock and posts their closers after unlocking.
 */
#include "bridge/mod/waiting_connections.hpp"

#include <boost/asio/post.hpp>

#include <vector>

namespace vorn::bridge {

std::uint64_t WaitingConnections::add(boost::asio::any_io_executor executor, Closer close) {
    std::lock_guard lock(mutex_);
    auto id = next_++;
    entries_.emplace(id, Entry{std::move(executor), std::move(close)});
    return id;
}

void WaitingConnections::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

std::size_t WaitingConnections::close_oldest(std::size_t count) {
    std::vector<Entry> chosen;
    {
        std::lock_guard lock(mutex_);
        while (chosen.size() < count && !entries_.empty()) {
            chosen.push_back(std::move(entries_.begin()->second));
            entries_.erase(entries_.begin());
        }
    }
    // Each connection belongs to one worker: it is closed there, never from here.
    for (auto& entry : chosen) boost::asio::post(entry.executor, std::move(entry.close));
    return chosen.size();
}

}  // namespace vorn::bridge
