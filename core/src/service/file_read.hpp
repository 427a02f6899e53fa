#pragma once
// Whole-file reads shared by the configuration readers and the file secret store.
#include "service/app_error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::service {

// Reads a whole file into bytes; none when it does not exist (a missing file or
// a missing folder on the way). Other failures are "io".
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path);

}  // namespace vorn::service
