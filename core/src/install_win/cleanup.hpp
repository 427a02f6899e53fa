#pragma once
// Deletions made by the installation: every path is made canonical (links
// and ".." resolved) and must lie inside the folder it belongs to before
// anything is removed, so that neither a crafted path nor a planted link can
// send a delete anywhere else.
#include <cstdint>
#include <filesystem>

namespace vorn::install_win {

// True when `path`, resolved, lies strictly inside `folder`, resolved.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Removes `path` with everything in it when it lies inside `folder`. A link
// is removed as a link; what it points to is never touched. Errors are ignored.
void remove_tree_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Removes the file `path` names when, resolved, it lies inside `folder`.
// Returns whether something was removed.
bool remove_file_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Deletes the entries of `folder` last modified more than `max_age_seconds`
// before `now` (folders with their contents); errors are ignored.
void prune_old_entries(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                       std::int64_t max_age_seconds);

}  // namespace vorn::install_win
