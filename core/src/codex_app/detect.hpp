#pragma once
// Finding the Codex desktop app, its processes and their windows.
#include "service/codex_platform.hpp"
#include "util/clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::codex_app {

enum class AppSource { none, auto_detected, custom };

struct CodexAppInfo {
    bool installed = false;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> version;
    bool running = false;
    std::optional<std::uint64_t> running_since;
    AppSource source = AppSource::none;
    bool operator==(const CodexAppInfo&) const = default;
};

struct CodexProcess {
    std::uint32_t pid = 0;
    std::string name;
    std::filesystem::path image;
    std::optional<std::uint64_t> created;
    bool operator==(const CodexProcess&) const = default;
};

// The comparison form of a Windows path: backslashes, lower case, no "\\?\"
// prefix and no trailing backslash; short (8.3) names resolved when possible.
std::string path_key(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

CodexAppInfo probe_codex_install(const CodexPlatform& platform, const std::optional<std::filesystem::path>& stored,
                                 const std::vector<std::filesystem::path>& candidates, const Clock& clock);
CodexAppInfo find_codex_install(const CodexPlatform& platform, const std::optional<std::filesystem::path>& stored,
                                const Clock& clock);

// Codex's processes that run from a folder (or from any Codex package folder).
// With by_name only those named like Codex; without it every process inside the folder.
std::vector<CodexProcess> list_codex_processes(const CodexPlatform& platform, const std::filesystem::path& folder,
                                               bool by_name);
struct RunningSince {
    bool running = false;
    std::optional<std::uint64_t> since;
};
// Since when Codex runs: its earliest process start, or now (`clock`) when no start time can be read.
RunningSince codex_running_since(const CodexPlatform& platform, const std::filesystem::path& folder,
                                 const Clock& clock);
bool is_codex_running(const CodexPlatform& platform, const std::filesystem::path& folder);
std::vector<std::uint32_t> process_ids(const std::vector<CodexProcess>& processes);
// The visible top-level windows of the given processes.
std::vector<std::uint64_t> collect_visible_windows(const CodexPlatform& platform,
                                                   const std::vector<std::uint32_t>& pids);
bool terminate_process(const CodexPlatform& platform, std::uint32_t pid);

}  // namespace vorn::codex_app
