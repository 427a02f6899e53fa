#pragma once
// Whole-file reads shared by every reader of a file that another program or the
// user may have put there (configuration, state, secrets, manifests).
#include "service/app_error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::service {

// Far above any real configuration, state or manifest file; it only keeps a
// strange file (a huge log pasted in place, a link to a device) from exhausting
// memory.
inline constexpr std::size_t kMaxFileReadBytes = 16 * 1024 * 1024;

// The "io" message of a file larger than the reader's bound, so callers that name
// another outcome for an oversized file can tell it apart.
inline constexpr std::string_view kFileTooLargeMessage = "读写文件失败：文件太大，不像是正常的配置文件。";
// The "io" message of a path that is not a regular file after following links
// (a folder, a pipe, a device, a socket).
inline constexpr std::string_view kNotRegularFileMessage = "读写文件失败：这不是一个普通文件。";

// Reads a whole regular file (links followed) into bytes; none when it does not
// exist (a missing file or a missing folder on the way). Anything that is not a
// regular file fails at once without being read, and so does a file holding more
// than `max_bytes` bytes; other failures are "io" with the system's description.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path,
                                                   std::size_t max_bytes = kMaxFileReadBytes);

bool is_file_too_large(const AppError& error);

}  // namespace vorn::service
