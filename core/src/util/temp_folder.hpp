#pragma once
// A new private folder under the system's temporary folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorn::util {

// "<temp>/<prefix><random>", created by this call (never one that was already
// there); none when it cannot be made.
std::optional<std::filesystem::path> make_temp_folder(std::string_view prefix);

}  // namespace vorn::util
