#pragma once
// Temporary folders that name the process owning them, so that one left by a
// process that was ended hard can be cleared by the next run, and an orderly
// end on the console's control events (Ctrl+C, Ctrl+Break, closing the
// console, log-off, shutdown).
#include "util/temp_folder.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vorn::platform::win {

// This process: its id and its creation time (a FILETIME).
util::FolderOwner this_process();
// Whether the process still runs: the id is in use by a running process that
// was created at the same time.
bool process_runs(const util::FolderOwner& owner);

// A fresh "<base>/<prefix><pid>-<start>-<digits>" folder of this process.
std::optional<std::filesystem::path> make_owned_temp_folder(const std::filesystem::path& base,
                                                            std::string_view prefix);

// Removes the folders in `base` named as make_owned_temp_folder names them
// whose owner no longer runs. A link or junction of that name is left alone,
// and removal never descends into a reparse point inside (the point itself
// is removed). Returns how many were removed.
int clear_abandoned_temp_folders(const std::filesystem::path& base, std::string_view prefix);

// On the first console control event: runs `last`, then ends the process
// with the status a Ctrl+C gives.
void on_end_request(std::function<void()> last);

}  // namespace vorn::platform::win
