#include "shell/staging.hpp"

#include "util/links.hpp"

#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vorn::shell {

namespace fs = std::filesystem;

bool staging_entry_expired(std::int64_t modified_unix_nanos, std::int64_t now_unix_nanos) {
    if (modified_unix_nanos > now_unix_nanos) return false;
    return now_unix_nanos - modified_unix_nanos > kStagingMaxAgeNanos;
}

std::int64_t unix_nanos_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

struct EntryInfo {
    std::int64_t modified_unix_nanos = 0;
    bool folder = false;  // a real folder, not a link to one
};

// The entry's own times and kind, never those of a link's target: a link to a
// folder elsewhere must not take that folder's contents with it.
std::optional<EntryInfo> entry_info(const fs::path& entry) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(entry.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 100 ns steps from 1601 to 1970
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    const DWORD attributes = data.dwFileAttributes;
    return EntryInfo{(ticks - kUnixEpochTicks) * 100,
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0};
#else
    struct ::stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return std::nullopt;
    return EntryInfo{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     S_ISDIR(info.st_mode)};
#endif
}

}  // namespace

void clean_install_staging(const fs::path& folder, std::int64_t now_unix_nanos) {
    std::error_code ec;
    // A link in the folder's place goes as a link and nothing is cleaned: its
    // target is someone else's, and a new folder has nothing old in it.
    if (vorn::util::is_link(folder)) {
        vorn::util::remove_link_at(folder, ec);
        return;
    }
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        const auto info = entry_info(entry);
        if (!info || !staging_entry_expired(info->modified_unix_nanos, now_unix_nanos)) continue;
        std::error_code remove_error;
        if (info->folder) {
            vorn::util::remove_tree(entry, remove_error);
        } else {
            fs::remove(entry, remove_error);
        }
    }
}

}  // namespace vorn::shell
