#pragma once
// A new private folder under the system's temporary folder; folders that name
// the process owning them, so that one left by a process that was killed can
// be cleared by the next run; and an orderly end on the requests to end a
// program. The parts that ask the system have a POSIX form
// (temp_folder_posix.cpp) and a Windows one (platform/windows).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::util {

// "<temp>/<prefix><random>", created by this call (never one that was already
// there); none when it cannot be made.
std::optional<std::filesystem::path> make_temp_folder(std::string_view prefix);

// Removes a folder of this process's own with everything in it, trying again
// a few times while the still-running program adds files to it.
void remove_temp_folder(const std::filesystem::path& folder);

// The process that made a temporary folder: its id, and its start time, which
// tells a later process that was given the same id apart.
struct FolderOwner {
    std::uint64_t pid = 0;
    std::uint64_t start = 0;
    bool operator==(const FolderOwner&) const = default;
};

// "<prefix><pid>-<start>-": the prefix for make_temp_folder that names the
// owner, so that a folder left by an owner that was killed can be found.
std::string owned_temp_prefix(std::string_view prefix, const FolderOwner& owner);

// The owner named by a folder name "<prefix><pid>-<start>-<letters and
// digits>"; none for any other name.
std::optional<FolderOwner> owner_of_temp_folder(std::string_view prefix, std::string_view name);

// This process: its id and its start time (clock ticks after boot on Linux,
// the creation FILETIME on Windows).
FolderOwner this_process();
// Whether the process still runs: the id is in use by a running process that
// started at the same time.
bool process_runs(const FolderOwner& owner);

// A fresh "<base>/<prefix><pid>-<start>-<letters and digits>" folder of this
// process.
std::optional<std::filesystem::path> make_owned_temp_folder(const std::filesystem::path& base,
                                                            std::string_view prefix);

// Removes the folders in `base` named as make_owned_temp_folder names them
// whose owner no longer runs. Only real folders count: a link (or on Windows
// a junction) of that name, or on Linux another user's folder, is left alone,
// and removal never descends into a link inside them (the link itself is
// removed). Returns how many were removed.
int clear_abandoned_temp_folders(const std::filesystem::path& base, std::string_view prefix);

// On the first request to end, runs `last` and then ends the process as the
// request would have without this. On Linux: SIGTERM, SIGINT or SIGHUP, `last`
// on a thread of its own, and a signal that was ignored when the process
// started stays ignored. On Windows: the console's control events (Ctrl+C,
// Ctrl+Break, closing the console, log-off, shutdown), ending with the status
// a Ctrl+C gives.
void on_end_request(std::function<void()> last);

}  // namespace vorn::util
