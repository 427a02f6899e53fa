#pragma once
// The three folders the launcher works with and sandbox mode, in which all of
// them lie inside one sandbox folder and writes to the real configuration
// folders are refused.
#include "service/app_error.hpp"
#include "service/known_folders.hpp"

#include <filesystem>
#include <string_view>

namespace vorn::service {

// Names the application-home folder and the secret-store service.
inline constexpr std::string_view kAppIdentifier = "com.vorn.codexlauncher.v1";
inline constexpr std::string_view kSandboxFolderName = "vorn-codex-launcher-sandbox";

struct LauncherPaths {
    std::filesystem::path app_home;
    std::filesystem::path codex_home;
    std::filesystem::path claude_home;
    bool sandbox = false;

    bool operator==(const LauncherPaths&) const = default;
};

enum class EnvFlag { on, off, not_given };

// Exactly "1"/"true" is on, "0"/"false" off; anything else or unset is not given.
EnvFlag env_flag(const EnvLookup& env, std::string_view name);

LauncherPaths resolve_launcher_paths(const EnvLookup& env, const KnownFolders& folders);
// With the process environment and the installed known folders.
LauncherPaths resolve_launcher_paths();

// The real folders as they are outside sandbox mode.
std::filesystem::path default_codex_home(const EnvLookup& env, const KnownFolders& folders);
std::filesystem::path default_claude_home(const EnvLookup& env, const KnownFolders& folders);

// In sandbox mode, refuse a write whose target folder is still the real one.
// Called before every write into the Codex or Claude Code folder.
Result<> guard_codex_home(const LauncherPaths& paths, const EnvLookup& env, const KnownFolders& folders);
Result<> guard_claude_home(const LauncherPaths& paths, const EnvLookup& env, const KnownFolders& folders);
// With the process environment (read afresh) and the installed known folders.
Result<> guard_codex_home(const LauncherPaths& paths);
Result<> guard_claude_home(const LauncherPaths& paths);

// Whether two paths name the same folder: each made absolute and normal, with
// the longest part that exists resolved through its links, so a folder that
// does not exist yet is compared by where it would be made.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vorn::service
