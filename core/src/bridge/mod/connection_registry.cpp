#include "bridge/mod/connection_registry.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

namespace vorn::bridge {

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

std::uint64_t ConnectionRegistry::add(boost::asio::any_io_executor executor, std::shared_ptr<ConnectionWait> wait,
                                      Closer close) {
    std::lock_guard lock(mutex_);
    auto id = next_++;
    entries_.emplace(id, Entry{std::move(executor), std::move(wait), std::move(close)});
    return id;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

std::size_t ConnectionRegistry::close_most_stalled(std::size_t count) {
    std::vector<std::pair<boost::asio::any_io_executor, Closer>> chosen;
    std::size_t closing = 0;
    {
        std::lock_guard lock(mutex_);
        // Closes asked for and not yet done count against `count`: asking for
        // more each time the caller tries again before they are done would
        // soon close every connection, the newest too.
        // (group, last progress, entry): a request-waiter sorts before any caller-waiter.
        std::vector<std::tuple<int, std::int64_t, Entry*>> candidates;
        for (auto& [id, entry] : entries_) {
            if (entry.wait->asked.load(std::memory_order_relaxed)) {
                ++closing;
                continue;
            }
            auto on = entry.wait->on();
            if (on == ConnectionWait::On::nothing) continue;
            candidates.emplace_back(on == ConnectionWait::On::request ? 0 : 1, entry.wait->last_progress(), &entry);
        }
        if (closing >= count) return closing;
        auto n = std::min(count - closing, candidates.size());
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n), candidates.end(),
                          [](const auto& a, const auto& b) {
                              return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
                          });
        for (std::size_t i = 0; i < n; ++i) {
            auto* entry = std::get<2>(candidates[i]);
            entry->wait->asked.store(true, std::memory_order_relaxed);
            chosen.emplace_back(entry->executor, entry->close);
        }
    }
    // Each connection belongs to one worker: it is closed there, never from here.
    for (auto& [executor, close] : chosen) boost::asio::post(executor, std::move(close));
    return closing + chosen.size();
}

}  // namespace vorn::bridge
