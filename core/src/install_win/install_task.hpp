#pragma once
// Installing or updating the Codex desktop app from an offline package: the
// MSIX and its licence are unpacked into a fresh staging folder, checked to be
// OpenAI's Codex, verified and installed by the installation script (two runs
// of Windows PowerShell), and the new version is confirmed on the computer.
// Three steps are reported as they go: "unpack", "verify", "install". One
// blocking call; a Codex that was running is closed first and started again
// when the installation fails.
#include "codex_app/launch.hpp"
#include "install_win/script_runner.hpp"
#include "service/app_error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
}

namespace vorn::install_win {

inline constexpr std::string_view kStagingFolder = "install-staging.noindex";
inline constexpr std::string_view kNotOfficialPackage = "这不是官方 Codex 的安装包，没有安装。";
inline constexpr std::uint64_t kLargestMsix = 4'294'967'296;
inline constexpr std::uint64_t kSmallestMsix = 52'428'800;
inline constexpr std::uint64_t kLargestSmallEntry = 2'097'152;

struct InstallProgress {
    std::string step;   // "unpack", "verify", "install"
    std::string state;  // "doing", "done", "fail"
    std::optional<std::string> note;
    bool operator==(const InstallProgress&) const = default;
};
using InstallProgressSink = std::function<void(const InstallProgress&)>;

struct InstallResult {
    std::string version;
    std::string path;
    std::optional<std::string> replaced_version;
    bool operator==(const InstallResult&) const = default;
};

struct InstallOptions {
    // Development builds may install for real in sandbox mode when
    // VORN_SELFTEST_REAL_INSTALL is "1"; start-up never sets this.
    bool development_build = false;
    std::chrono::milliseconds verify_limit = std::chrono::seconds(600);
    std::chrono::milliseconds install_limit = std::chrono::seconds(2400);
};

// Version texts as numbers: each dot-separated piece's leading ASCII digits
// (0 without digits or on overflow).
std::vector<std::uint64_t> version_components(std::string_view version);
// Element by element; a longer list with an equal prefix is greater.
int compare_versions(std::string_view a, std::string_view b);

struct InstalledCodex {
    std::filesystem::path folder;
    std::string version;
};

// The Codex found after an installing run, or the reason it is not usable yet.
Result<InstalledCodex> verify_installed_version(service::Service& service, const Result<ScriptResult>& outcome,
                                                std::string_view package_version);

Result<InstallResult> install_codex_task(service::Service& service, const std::string& package_path,
                                         const InstallProgressSink& progress, const InstallOptions& options = {});

// The start-up tidy-up: staging entries older than a day are removed.
void prune_install_staging(const std::filesystem::path& app_home);

}  // namespace vorn::install_win
