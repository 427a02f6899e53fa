#pragma once
// Temporary folders that name the process owning them, so that one left by a
// process that was killed can be cleared by the next run, and an orderly end
// on the requests a user or a service manager sends to end a program.
#include "util/temp_folder.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vorn::platform {

// This process: its id and its start time in clock ticks after boot.
util::FolderOwner this_process();
// Whether the process still runs: the id is in use by a process that started
// at the same time.
bool process_runs(const util::FolderOwner& owner);

// A fresh "<base>/<prefix><pid>-<start>-XXXXXX" folder of this process.
std::optional<std::filesystem::path> make_owned_temp_folder(const std::filesystem::path& base,
                                                            std::string_view prefix);

// Removes the folders in `base` named as make_owned_temp_folder names them
// whose owner no longer runs. Only real folders of this user count (a link
// or another user's folder of that name is left alone), and removal never
// follows a link inside them. Returns how many were removed.
int clear_abandoned_temp_folders(const std::filesystem::path& base, std::string_view prefix);

// On the first SIGTERM, SIGINT or SIGHUP: runs `last` (on a thread of its
// own), then ends the process by that signal as it would have without this.
// A signal that was ignored when the process started stays ignored.
void on_end_request(std::function<void()> last);

}  // namespace vorn::platform
