#include "install_win/cleanup.hpp"

#include "util/links.hpp"

#include <optional>
#include <vector>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

// As weakly_canonical: the longest part that exists with its links resolved
// (junctions too, which the library does not see on Windows), then the rest.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path head = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> rest;
    for (;;) {
        fs::path out = util::resolve_links(head, ec);
        if (!ec) {
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
            return out.lexically_normal();
        }
        if (!head.has_relative_path()) return std::nullopt;
        rest.push_back(head.filename());
        head = head.parent_path();
    }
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
    if (util::is_link(path)) {
        // Only the link itself, and only when the link sits inside the folder.
        const fs::path parent = path.parent_path();
        if (lies_inside(parent, folder) || resolved(parent) == resolved(folder)) util::remove_entry(path, ec);
        return;
    }
    if (!lies_inside(path, folder)) return;
    // A link below it is removed as a link, never entered.
    util::remove_tree(path, ec);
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
        const auto modified =
            util::is_link(it->path()) ? fs::file_time_type::min() : it->last_write_time(time_ec);
        if (time_ec) continue;
        if (now - modified > std::chrono::seconds(max_age_seconds)) remove_tree_inside(it->path(), folder);
    }
}

}  // namespace vorn::install_win
