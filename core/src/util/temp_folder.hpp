#pragma once
// A new private folder under the system's temporary folder; folders that name
// the process owning them and hold a lock it keeps for their life, so that one
// left by a process that was killed can be cleared by the next run; and an
// orderly end on the requests to end a program. The parts that ask the system
// have a POSIX form (temp_folder_posix.cpp) and a Windows one (platform/windows).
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
// a few times while the still-running program adds files to it. The owner's
// lock in a folder from make_owned_temp_folder is let go first.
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
// the creation FILETIME on Windows). Only names a folder: an id tells nothing
// across PID namespaces or without /proc, so liveness is the owner's lock.
FolderOwner this_process();

// A fresh "<base>/<prefix><pid>-<start>-<letters and digits>" folder of this
// process, holding kOwnerLockName, which this process keeps locked until
// remove_temp_folder removes the folder or the process ends.
std::optional<std::filesystem::path> make_owned_temp_folder(const std::filesystem::path& base,
                                                            std::string_view prefix);

// The file inside an owned folder that its owner keeps locked: with flock on
// POSIX systems, open without sharing on Windows.
inline constexpr std::string_view kOwnerLockName = "owner.lock";

// What the lock in an owned folder says of its owner: `ended` only when the
// lock could be taken, so nobody holds it any more; `running` when someone
// holds it; `unknown` for anything else (no lock file, not a plain file,
// another user's folder, a system that will not say).
enum class FolderOwnerState { running, ended, unknown };
FolderOwnerState folder_owner_state(const std::filesystem::path& folder);

// Removes the folders in `base` named as make_owned_temp_folder names them
// whose owner's lock says it has ended; any other state keeps the folder.
// Only real folders count: a link (or on Windows a junction) of that name is
// left alone, and removal never descends into a link inside them (the link
// itself is removed). Returns how many were removed.
int clear_abandoned_temp_folders(const std::filesystem::path& base, std::string_view prefix);

// On the first request to end, runs `last` and then ends the process as the
// request would have without this. On Linux: SIGTERM, SIGINT or SIGHUP, `last`
// on a thread of its own, and a signal that was ignored when the process
// started stays ignored; while `last` runs, the signals have their default
// effect again, so a second one ends the process at once. On Windows: the
// console's control events (Ctrl+C, Ctrl+Break, closing the console, log-off,
// shutdown), ending with the status a Ctrl+C gives.
void on_end_request(std::function<void()> last);

// The platform's part of the owner's lock: a handle on kOwnerLockName in
// `folder`, made and locked in one step, so that no cleaner ever finds the
// file there unlocked while its owner lives; none when it cannot be made.
std::optional<std::intptr_t> take_owner_lock(const std::filesystem::path& folder);
void drop_owner_lock(std::intptr_t handle);

}  // namespace vorn::util
