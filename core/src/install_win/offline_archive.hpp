#pragma once
// Taking one file out of a ZIP archive (the offline package, or the MSIX
// package inside it), streamed to disk and bounded by a largest size whatever
// the archive's headers claim.
#include "service/app_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vorn::install_win {

inline constexpr std::string_view kDamagedArchive = "这个文件不是一个完好的压缩包，可能没有下载完整。请重新下载。";
inline constexpr std::string_view kEntryTooLarge = "压缩包里的文件大得不正常，没有解开。";

struct EntryOutcome {
    bool missing = false;  // no such entry, or it is a folder entry
    std::uint64_t size = 0;
    bool operator==(const EntryOutcome&) const = default;
};

// Writes entry `entry` of `archive` to `destination` (replacing a file
// there); more than `largest` bytes fail and leave no file behind.
// Platform seam: defined on libzip for Linux (install_win/offline_archive.cpp)
// and on a bounded zlib reader for Windows (platform/windows).
Result<EntryOutcome> open_offline_package(const std::filesystem::path& archive, std::string_view entry,
                                          const std::filesystem::path& destination, std::uint64_t largest);

}  // namespace vorn::install_win
