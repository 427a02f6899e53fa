#pragma once
// The release manifest `codex.json`: which offline Codex package the maker
// publishes for Windows, where to download it, and an optional cloud-drive
// mirror. Reading it validates every member; a bad package record leaves the
// package out rather than failing the whole document.
#include "service/app_error.hpp"
#include "service/service.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::release {

inline constexpr std::size_t kMaxManifestBytes = 65'536;
inline constexpr std::uint64_t kMaxPackageBytes = 8'589'934'592;  // 8 GiB
inline constexpr std::size_t kMaxPackageUrls = 5;

inline constexpr std::string_view kManifestFormatError = "下载信息的格式不对，暂时用不了在线下载。";
inline constexpr std::string_view kBadReleaseAddress = "下载处的地址无效。";

struct ReleasePackage {
    std::string version;
    std::string file;  // a plain file name, case as published
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
    std::vector<std::string> urls;  // 1 to 5 absolute, allowed addresses
    bool operator==(const ReleasePackage&) const = default;
};

struct ReleaseManifest {
    std::optional<ReleasePackage> codex;
    std::optional<service::Mirror> mirror;
    bool operator==(const ReleaseManifest&) const = default;
};

// A manifest reference (absolute, or relative to the release base folder)
// as an absolute allowed address; none for anything else, including
// references that climb out of the base folder with "..".
std::optional<std::string> resolve_release_url(std::string_view base, std::string_view reference);

// A cloud-drive share link and its extraction code as a Mirror with the
// drive's display name; none unless the link is a plain https address with a
// dotted host. A code that is not 1-16 ASCII letters or digits is dropped
// (Mirror::code is then empty).
std::optional<service::Mirror> parse_mirror_link(std::string_view link, std::string_view code);

// Windows device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9), with or without
// an extension and in any case: such a name opens a device, not a file.
bool is_windows_device_name(std::string_view file);

// The checks on a package file name (see ReleasePackage::file).
bool is_acceptable_package_file(std::string_view file);

// Reads a manifest body (at most kMaxManifestBytes, already checked by the
// caller) against the release base: "server" with kManifestFormatError when
// the document itself is unusable.
Result<ReleaseManifest> parse_release_manifest(std::string_view body, std::string_view release_base);

// Fetches codex.json under the service's release base, with the service's
// download client. Errors are returned (the cached fetch logs them).
Result<ReleaseManifest> fetch_manifest_document(service::Service& service);

// The manifest for callers: from the in-memory cache while it is younger than
// 30 minutes (unless forced), from the network otherwise, never more than one
// network attempt per 30 seconds. Never fails: a failure is logged and the
// last good manifest (or none) is returned.
std::optional<ReleaseManifest> fetch_release_manifest(service::Service& service, bool force);

// The mirror of the cached manifest, without a request.
std::optional<service::Mirror> cached_manifest_mirror(service::Service& service);

}  // namespace vorn::release
