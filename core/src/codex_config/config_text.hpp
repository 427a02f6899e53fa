#pragma once
// Reading configuration files of other programs so that a later write can keep
// their byte order mark and line ends.
#include "service/app_error.hpp"
#include "service/file_read.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::codex_config {

struct ConfigText {
    std::string text;                // decoded, every CR LF turned into LF
    std::optional<std::string> raw;  // the bytes as read; absent when the file did not exist
    bool had_bom = false;            // began with the UTF-8 byte order mark
    bool had_crlf = false;           // the decoded text held at least one CR LF
    bool not_utf8 = false;           // UTF-16, or UTF-8 with invalid sequences: text does not reproduce the file
};

// Builds the ConfigText of bytes read from an existing file.
ConfigText config_text_from_bytes(std::string bytes);

// Reads a whole file; a missing file gives the empty ConfigText, other failures "io".
Result<ConfigText> read_config_text(const std::filesystem::path& path);

using service::read_file_bytes;

}  // namespace vorn::codex_config
