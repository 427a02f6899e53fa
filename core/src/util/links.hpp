#pragma once
// Links and reparse points, asked of the system itself. On Windows the C++
// library (mingw-w64's) knows no links: is_symlink is always false there and
// remove_all walks into a junction and empties the folder it points at. Every
// guard against links goes through these instead.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vorn::util {

// True when the entry at `path` is itself a symbolic link, a junction or any
// other reparse point (never followed); false when there is no entry.
bool is_link(const std::filesystem::path& path);

// Removes the entry at `path` and, for a real folder, everything in it; a
// link, here or anywhere below, is removed itself and never entered. A
// missing entry is no error. Goes on past an entry it cannot remove; `ec`
// holds the first failure. Returns how many entries went.
std::uintmax_t remove_tree(const std::filesystem::path& path, std::error_code& ec);

// For a folder the program empties or prunes: a link (or junction) at its
// name is removed as a link, so what is made there next is a real folder and
// the link's target is never touched. True when no link is left there (none
// was, or it went); false with `ec` set when one is there and stays.
bool remove_link_at(const std::filesystem::path& folder, std::error_code& ec);

// The path with every link in it resolved, as std::filesystem::canonical does
// on POSIX systems (on Windows it resolves none); an error when the entry is
// missing.
std::filesystem::path resolve_links(const std::filesystem::path& path, std::error_code& ec);

// The absolute, lexically normal form of `path` with its longest part that
// exists resolved (links and junctions followed) and the missing rest added
// as written: two names of one folder agree before the folder exists. The
// path made absolute and normal when no part of it can be resolved.
std::filesystem::path resolve_existing_part(const std::filesystem::path& path);

// The system's own forms (util/links_posix.cpp, platform/windows/links.cpp).
bool system_is_link(const std::filesystem::path& path);
// Removes one entry and never what it points to: a file, a link, or an empty
// folder. True when it went; false with `ec` clear when there was none.
bool remove_entry(const std::filesystem::path& path, std::error_code& ec);

// Tests: is_link answers with `probe` in place of the system until it is
// given an empty function. For what a test system cannot make (Wine makes no
// links or junctions).
void set_link_probe(std::function<bool(const std::filesystem::path&)> probe);

}  // namespace vorn::util
