#pragma once
// Paths to and from UTF-8 text (settings, environment, JSON). Narrow
// std::filesystem conversions use the ANSI code page on Windows, where a folder
// named in Chinese would come back garbled; these always go through UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::util {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vorn::util
