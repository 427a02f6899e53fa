#pragma once
// Downloading the offline Codex package that the release manifest names into
// `downloads.noindex` in the application home: one download at a time,
// resumed from the bytes already on disk, never longer than the published
// size, and renamed to its final name only once its SHA-256 digest matched.
#include "service/app_error.hpp"
#include "service/http_client.hpp"
#include "service/service.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vorn::release {

inline constexpr std::string_view kDownloadFolder = "downloads.noindex";
inline constexpr std::string_view kAlreadyDownloading = "已经在下载了，请稍等。";
inline constexpr std::string_view kNoOnlinePackage = "现在没有可以在线下载的安装包。请用网盘下载，或者手动选择安装包。";
inline constexpr std::string_view kDownloadCancelled = "已取消下载。下次会从断的地方接着下。";
inline constexpr std::string_view kDownloadInterrupted = "下载中断了，再试一次会从断的地方接着下。";
inline constexpr std::string_view kRangeMismatch = "下载处返回的内容对不上，请重试。";
inline constexpr std::string_view kLargerThanPublished = "下载处给的文件比登记的大，已经停下。请稍后重试。";
inline constexpr std::string_view kDigestMismatch =
    "下载下来的文件和登记的不一样（可能被改过，或者下载出了错），已经删掉。请重试。";

// (received, total): bytes of the package on disk so far, and its published size.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// "network" with the time-out, connect or interrupted text.
AppError download_network_error(const service::TransportError& error);

// The first byte position of a Content-Range value ("bytes 1000-1999/5000" gives 1000).
std::optional<std::uint64_t> parse_content_range(std::string_view value);

// The length of a regular file that is not a symbolic link; none otherwise.
std::optional<std::uint64_t> is_plain_file(const std::filesystem::path& path);

// Deletes every file in the folder except `keep`; sub-folders stay. Never fails.
void prune_downloads(const std::filesystem::path& folder, const std::filesystem::path& keep);

// Whether the file's SHA-256 digest equals `expected_hex` (ASCII case ignored);
// "io" when the file cannot be read. Reads 1 MiB at a time.
Result<bool> sha256_file(const std::filesystem::path& path, std::string_view expected_hex);

std::filesystem::path download_folder(const service::Service& service);

// Downloads and verifies the manifest's package. Holds the service's
// download_in_progress flag for the whole call, including `with_file`, which
// runs on the verified file before the flag is released (the caller's
// inspection of the file). Blocking: run it off the event loop.
Result<std::filesystem::path> download_package(
    service::Service& service, const DownloadProgress& progress,
    const std::function<Result<>(const std::filesystem::path&)>& with_file = {});

}  // namespace vorn::release
