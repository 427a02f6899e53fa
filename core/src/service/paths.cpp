/*
 * Works out where the launcher keeps its own data and the two tool configuration folders, using
 * environment variables and the user's known folders, and falling back to the profile folder and
 * then the current folder. resolve_launcher_paths returns either a sandbox layout, with all three
 * folders under one root, or the real layout. The guard functions work out the real folders again
 * from the environment each time they are called. They refuse a sandbox write whose target
 * resolves to one of those folders. The overloads without arguments use the process environment
 * and the installed known folders.
 */
#include "service/paths.hpp"

#include "util/links.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <vector>

namespace vorn::service {

namespace fs = std::filesystem;

namespace {

// When the working folder cannot be read, this returns the relative ".", so callers always get a
// path rather than an error.
fs::path current_folder() {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    return ec ? fs::path(".") : here;
}

// The profile folder comes first; the current folder is the last resort in every fallback chain of
// this file.
fs::path profile_or_current(const KnownFolders& folders) {
    if (auto profile = folders.profile()) return *profile;
    return current_folder();
}

fs::path home_from(const EnvLookup& env, const KnownFolders& folders, std::string_view variable,
                   std::string_view fallback_name) {
    // An empty variable counts as unset, so CODEX_HOME="" gives <profile>/.codex rather than an
    // empty relative path.
    if (auto value = env(variable); value && !value->empty()) return util::path_from_utf8(*value);
    return profile_or_current(folders) / util::path_from_utf8(fallback_name);
}

// Empty and "." elements are dropped, so "/a/./b/" and "/a/b" give the same list; a trailing slash
// yields an empty element, which is dropped too.
std::vector<fs::path> meaningful_components(const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

EnvFlag env_flag(const EnvLookup& env, std::string_view name) {
    const auto value = env(name);
    // Invalid UTF-8 is treated like an unset variable; matching is exact and case-sensitive, so
    // "TRUE" or " 1" is not given.
    if (!value || !utf8::is_valid(*value)) return EnvFlag::not_given;
    if (*value == "1" || *value == "true") return EnvFlag::on;
    if (*value == "0" || *value == "false") return EnvFlag::off;
    return EnvFlag::not_given;
}

fs::path default_codex_home(const EnvLookup& env, const KnownFolders& folders) {
    return home_from(env, folders, "CODEX_HOME", ".codex");
}

fs::path default_claude_home(const EnvLookup& env, const KnownFolders& folders) {
    return home_from(env, folders, "CLAUDE_CONFIG_DIR", ".claude");
}

LauncherPaths resolve_launcher_paths(const EnvLookup& env, const KnownFolders& folders) {
    LauncherPaths paths;
    // Only an explicit on enables sandbox mode; off and not given both lead to the real layout.
    if (env_flag(env, "VORN_LAUNCHER_SANDBOX") == EnvFlag::on) {
        fs::path root;
        // When set, VORN_LAUNCHER_SANDBOX_DIR becomes the root itself, without kSandboxFolderName
        // appended.
        if (auto dir = env("VORN_LAUNCHER_SANDBOX_DIR")) {
            root = util::path_from_utf8(*dir);
        } else {
            // A per-user temporary folder: a shared one would let another user
            // plant the sandbox folder first.
            auto temp = folders.temp();
            root = (temp ? *temp : profile_or_current(folders)) / kSandboxFolderName;
        }
        // In this branch the three folders are fixed children of one root and CODEX_HOME and
        // CLAUDE_CONFIG_DIR are ignored, e.g. <temp>/vorn-codex-launcher-sandbox/codex-home.
        paths.app_home = root / "app-home";
        paths.codex_home = root / "codex-home";
        paths.claude_home = root / "claude-home";
        paths.sandbox = true;
        return paths;
    }

    // Order for the real app home: VORN_LAUNCHER_HOME as given, then the local application-data
    // folder plus kAppIdentifier, then the profile or current folder plus kAppIdentifier.
    if (auto home = env("VORN_LAUNCHER_HOME")) {
        paths.app_home = util::path_from_utf8(*home);
    } else if (auto local = folders.local_app_data()) {
        paths.app_home = *local / kAppIdentifier;
    } else {
        paths.app_home = profile_or_current(folders) / kAppIdentifier;
    }
    paths.codex_home = default_codex_home(env, folders);
    paths.claude_home = default_claude_home(env, folders);
    paths.sandbox = false;
    return paths;
}

LauncherPaths resolve_launcher_paths() {
    return resolve_launcher_paths(process_environment(), *installed_known_folders());
}

bool same_path(const fs::path& a, const fs::path& b) {
    // A folder not made yet is still reached through its parents' links (a
    // junction too, on Windows), and a relative name from the current folder.
    return meaningful_components(util::resolve_existing_part(a)) ==
           meaningful_components(util::resolve_existing_part(b));
}

Result<> guard_codex_home(const LauncherPaths& paths, const EnvLookup& env, const KnownFolders& folders) {
    if (!paths.sandbox) return {};
    // The real folder is computed here from env and folders, not taken from paths, so a CODEX_HOME
    // pointing at the sandbox's codex-home makes this refuse.
    if (same_path(paths.codex_home, default_codex_home(env, folders))) {
        return fail("sandbox_guard", "沙盒模式下不允许改动真实的 Codex 配置目录。");
    }
    return {};
}

Result<> guard_claude_home(const LauncherPaths& paths, const EnvLookup& env, const KnownFolders& folders) {
    if (!paths.sandbox) return {};
    if (same_path(paths.claude_home, default_claude_home(env, folders))) {
        return fail("sandbox_guard", "沙盒模式下不允许改动真实的 Claude Code 配置目录。");
    }
    return {};
}

Result<> guard_codex_home(const LauncherPaths& paths) {
    // The environment is read at this call, so a variable changed after start-up is taken into
    // account.
    return guard_codex_home(paths, process_environment(), *installed_known_folders());
}

Result<> guard_claude_home(const LauncherPaths& paths) {
    return guard_claude_home(paths, process_environment(), *installed_known_folders());
}

}  // namespace vorn::service
