#pragma once
// Offline Codex packages on disk: checking one candidate path, and listing
// the packages of the package folders and of the download folder in the order
// the install page offers them. Only file-system metadata is read here; no
// archive is opened.
#include "service/codex_platform.hpp"
#include "service/app_error.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
}

namespace vorn::install_win {

inline constexpr std::string_view kPackageGone = "找不到这个安装包，它可能被移走了。";
inline constexpr std::string_view kNotAPackage =
    "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 ChatGPT 程序。";

enum class PackageKind { zip, dmg, app };
enum class PackageSource { bundled, nearby, picked, downloaded };

std::string_view package_kind_word(PackageKind kind);
std::string_view package_source_word(PackageSource source);

struct CodexPackage {
    std::string path;
    std::string name;
    std::uint64_t size_bytes = 0;
    PackageKind kind = PackageKind::zip;
    PackageSource source = PackageSource::picked;
    bool operator==(const CodexPackage&) const = default;
};

struct PackageFolder {
    std::filesystem::path folder;
    PackageSource source = PackageSource::bundled;
};

Result<CodexPackage> inspect_codex_package(const codex_app::CodexPlatform& platform, const std::filesystem::path& path,
                                           PackageSource source);

// The zip and dmg packages of one folder, newest first; never fails.
std::vector<CodexPackage> scan_codex_package_dir(const codex_app::CodexPlatform& platform,
                                                 const std::filesystem::path& folder, PackageSource source,
                                                 bool name_filter);
std::vector<CodexPackage> scan_codex_packages(const codex_app::CodexPlatform& platform,
                                              const std::vector<PackageFolder>& folders);

// The service's package folders ("bundled", then "nearby").
std::vector<PackageFolder> service_package_folders(const service::Service& service);
// The package folders' packages, then those of the download folder.
std::vector<CodexPackage> list_local_packages(const service::Service& service);

// {"path", "name", "sizeBytes", "kind", "source"} in this order.
json::value codex_package_to_json(const CodexPackage& package);

}  // namespace vorn::install_win
