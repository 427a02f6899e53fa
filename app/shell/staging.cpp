#include "shell/staging.hpp"

#include <sys/stat.h>

#include <system_error>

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

void clean_install_staging(const fs::path& folder, std::int64_t now_unix_nanos) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        // The entry's own times and kind, never those of a link's target: a
        // link to a folder elsewhere must not take that folder's contents with it.
        struct ::stat info {};
        if (::lstat(entry.c_str(), &info) != 0) continue;
        std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        if (!staging_entry_expired(modified, now_unix_nanos)) continue;
        std::error_code remove_error;
        if (S_ISDIR(info.st_mode)) {
            fs::remove_all(entry, remove_error);
        } else {
            fs::remove(entry, remove_error);
        }
    }
}

}  // namespace vorn::shell
