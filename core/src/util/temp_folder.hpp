#pragma once
// A new private folder under the system's temporary folder.
#include <cstdint>
#include <filesystem>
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

}  // namespace vorn::util
