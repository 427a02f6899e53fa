#pragma once
// The Codex app package family: package full names, their version order and
// the installed packages of the family.
#include "service/codex_platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::codex_app {

inline constexpr std::string_view kCodexPackageFamily = "OpenAI.Codex_2p2nqsd0c76g0";
inline constexpr std::string_view kCodexPackageName = "OpenAI.Codex";
inline constexpr std::string_view kCodexPublisherId = "2p2nqsd0c76g0";

struct PackageFullName {
    std::string name;
    std::string version;
    std::string architecture;
    std::string publisher_id;
    bool operator==(const PackageFullName&) const = default;
};

struct InstalledPackage {
    std::string full_name;
    std::filesystem::path path;
    bool operator==(const InstalledPackage&) const = default;
};

std::optional<PackageFullName> parse_package_full_name(std::string_view text);
// True when the first full name's version is greater than the second's.
bool package_version_newer(std::string_view a, std::string_view b);
bool is_codex_package(const PackageFullName& name);

std::optional<InstalledPackage> package_install_path(const CodexPlatform& platform, std::string_view full_name);
// Installed Codex packages, newest version first.
std::vector<InstalledPackage> list_installed_codex_appx(const CodexPlatform& platform);
std::vector<std::filesystem::path> codex_install_candidates(const CodexPlatform& platform);

}  // namespace vorn::codex_app
