#include "install_win/cleanup.hpp"

#include <optional>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    auto canonical = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    return canonical;
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& folder) {
    const auto p = resolved(path);
    const auto f = resolved(folder);
    if (!p || !f) return false;
    auto pi = p->begin();
    for (auto fi = f->begin(); fi != f->end(); ++fi, ++pi) {
        // A trailing separator gives an empty last component: it names the folder itself.
        if (fi->empty() && std::next(fi) == f->end()) break;
        if (pi == p->end() || *pi != *fi) return false;
    }
    for (; pi != p->end(); ++pi) {
        if (!pi->empty()) return true;
    }
    return false;
}

void remove_tree_inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    if (is_link(path)) {
        // Only the link itself, and only when the link sits inside the folder.
        const fs::path parent = path.parent_path();
        if (lies_inside(parent, folder) || resolved(parent) == resolved(folder)) fs::remove(path, ec);
        return;
    }
    if (!lies_inside(path, folder)) return;
    // remove_all never follows links below it: a link inside is removed as a link.
    fs::remove_all(path, ec);
}

bool remove_file_inside(const fs::path& path, const fs::path& folder) {
    if (!lies_inside(path, folder)) return false;
    const auto target = resolved(path);
    std::error_code ec;
    if (!target || !fs::is_regular_file(*target, ec)) return false;
    return fs::remove(*target, ec);
}

void prune_old_entries(const fs::path& folder, fs::file_time_type now, std::int64_t max_age_seconds) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code time_ec;
        const auto modified = fs::symlink_status(it->path(), time_ec).type() == fs::file_type::symlink
                                  ? fs::file_time_type::min()
                                  : it->last_write_time(time_ec);
        if (time_ec) continue;
        if (now - modified > std::chrono::seconds(max_age_seconds)) remove_tree_inside(it->path(), folder);
    }
}

}  // namespace vorn::install_win
