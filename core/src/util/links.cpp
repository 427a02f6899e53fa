/*
 * is_link answers from a test probe when one is set and from the system otherwise, and remove_tree
 * and remove_link_at both rely on it. remove_below recurses and enters only real folders, while
 * resolve_existing_part trims names off the end until resolve_links succeeds and then appends them
 * again.
 */
#include "util/links.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace vorn::util {
namespace fs = std::filesystem;

namespace {

std::mutex probe_mutex;
std::function<bool(const fs::path&)> probe_for_tests;
// Lets is_link skip the mutex entirely while no probe is set.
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
            // Children are listed in full first, so removing them never disturbs the iterator.
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
            keep_first(ec);
            for (const auto& entry : entries) remove_below(entry, count, first);
        }
    }
    std::error_code ec;
    // A folder is removed after its contents; if a child stayed, the folder fails too and the
    // earlier error is the one kept.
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

bool remove_link_at(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    // A missing entry is no link, so this is true with nothing done.
    if (!is_link(folder)) return true;
    remove_entry(folder, ec);  // no entry left is no error
    return !ec;
}

fs::path resolve_existing_part(const fs::path& path) {
    std::error_code ec;
    // Not normalised before resolving: "link/.." is the parent of the link's
    // target, not the folder holding the link.
    fs::path head = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    const fs::path whole = head;
    std::vector<fs::path> rest;
    for (;;) {
        // For /a/b/c with only /a present, two failures leave rest as c, b; /a then resolves to R,
        // giving R/b/c.
        fs::path out = resolve_links(head, ec);
        if (!ec) {
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
            return out.lexically_normal();
        }
        if (!head.has_relative_path()) return whole.lexically_normal();
        rest.push_back(head.filename());
        head = head.parent_path();
    }
}

void set_link_probe(std::function<bool(const fs::path&)> probe) {
    std::lock_guard lock(probe_mutex);
    probe_set.store(static_cast<bool>(probe), std::memory_order_release);
    probe_for_tests = std::move(probe);
}

}  // namespace vorn::util
