#include "util/links.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace vorn::util {
namespace fs = std::filesystem;

namespace {

std::mutex probe_mutex;
std::function<bool(const fs::path&)> probe_for_tests;
std::atomic<bool> probe_set{false};

void remove_below(const fs::path& path, std::uintmax_t& count, std::error_code& first) {
    auto keep_first = [&first](const std::error_code& ec) {
        if (ec && !first) first = ec;
    };
    // Only a real folder is entered; a link is removed as the name it is.
    if (!is_link(path)) {
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (fs::is_directory(status)) {
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
            keep_first(ec);
            for (const auto& entry : entries) remove_below(entry, count, first);
        }
    }
    std::error_code ec;
    if (remove_entry(path, ec)) ++count;
    keep_first(ec);
}

}  // namespace

bool is_link(const fs::path& path) {
    if (probe_set.load(std::memory_order_acquire)) {
        std::lock_guard lock(probe_mutex);
        if (probe_for_tests) return probe_for_tests(path);
    }
    return system_is_link(path);
}

std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec) {
    ec.clear();
    std::uintmax_t count = 0;
    remove_below(path, count, ec);
    return count;
}

void set_link_probe(std::function<bool(const fs::path&)> probe) {
    std::lock_guard lock(probe_mutex);
    probe_set.store(static_cast<bool>(probe), std::memory_order_release);
    probe_for_tests = std::move(probe);
}

}  // namespace vorn::util
