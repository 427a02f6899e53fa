/*
 * POSIX forms: symlink_status never follows the link, so an entry that cannot be read reports
 * false; remove deletes only the name; canonical fails on a missing entry.
 */
#include "util/links.hpp"

namespace vorn::util {
namespace fs = std::filesystem;

bool system_is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool remove_entry(const fs::path& path, std::error_code& ec) { return fs::remove(path, ec); }

fs::path resolve_links(const fs::path& path, std::error_code& ec) { return fs::canonical(path, ec); }

}  // namespace vorn::util
