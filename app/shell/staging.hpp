#pragma once
// Start-up clean-up of the install staging folder: entries left behind by
// downloads and installs more than a day ago are deleted.
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vorn::shell {

inline constexpr std::int64_t kStagingMaxAgeNanos = 86'400'000'000'000;

// Strictly older than a day; an entry from the future is kept.
bool staging_entry_expired(std::int64_t modified_unix_nanos, std::int64_t now_unix_nanos);

// Deletes the expired entries of `folder`. A folder goes with everything in
// it; a link is removed as a link, never what it points at. A link at
// `folder` itself is removed as a link and nothing else is touched. Every
// error is ignored, entry by entry.
void clean_install_staging(const std::filesystem::path& folder, std::int64_t now_unix_nanos);

std::int64_t unix_nanos_now();

}  // namespace vorn::shell
