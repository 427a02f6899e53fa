#pragma once
// Claude Code's settings.json: the env entries that point it at the web service,
// the record of what those entries held before (claude-baseline.json), and the
// guarded write of the file, pretty-printed as Claude Code's own tools write it.
#include "codex_config/guarded_write.hpp"
#include "service/app_error.hpp"
#include "service/known_folders.hpp"
#include "service/paths.hpp"
#include "util/json.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::provision {

inline constexpr std::string_view kClaudeBaselineFile = "claude-baseline.json";
inline constexpr std::size_t kMaxClaudeSettingsBytes = 4 * 1024 * 1024;

// The env entries the launcher takes over, in the order they are recorded and set.
inline constexpr std::array<std::string_view, 7> kClaudeEnvKeys = {
    "ANTHROPIC_BASE_URL",           "ANTHROPIC_AUTH_TOKEN",           "ANTHROPIC_API_KEY",
    "ANTHROPIC_MODEL",              "ANTHROPIC_DEFAULT_OPUS_MODEL",   "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
};

struct ClaudeSettingsFile {
    json::object doc;                // empty when missing, empty or not an object
    std::optional<std::string> raw;  // the bytes as read; none when the file did not exist
    bool invalid = false;            // had content that is not a JSON object
};

struct ClaudeBaseline {
    bool file_existed = false;
    bool env_existed = false;
    json::object values;  // the earlier values of the taken-over keys that env held
};

struct ClaudeSettingsInput {
    std::string base_url;
    std::string key;
    std::string model;
    std::string opus;
    std::string sonnet;
    std::string haiku;
};

struct ClaudeTierModels {
    std::string opus;
    std::string sonnet;
    std::string haiku;
    bool operator==(const ClaudeTierModels&) const = default;
};

Result<ClaudeSettingsFile> read_claude_settings(const std::filesystem::path& claude_home);

// A member's string value, trimmed; none when absent, not a string or blank.
std::optional<std::string> json_str_field(const json::object* object, std::string_view key);

// Trimmed, without trailing "/" and without one final "/v1".
std::string trim_base_url(std::string_view address);
bool same_base_url(std::string_view a, std::string_view b);

std::optional<ClaudeBaseline> visit_claude_baseline(const std::filesystem::path& app_home);
std::string encode_claude_baseline(const ClaudeBaseline& baseline);

// The guarded write of settings.json: backup, edit check, atomic write, read-back.
Result<codex_config::ApplyOutcome> write_claude_settings(const service::LauncherPaths& paths,
                                                         const ClaudeSettingsFile& read, const json::object& doc,
                                                         std::string_view reason);

Result<codex_config::ApplyOutcome> apply_claude_settings(const service::LauncherPaths& paths,
                                                         const ClaudeSettingsInput& input);

ClaudeTierModels pick_claude_tier_models(const std::vector<std::string>& ids, std::string_view chosen);

// Claude Code's command-line program, where its installers put it.
std::optional<std::filesystem::path> find_claude_cli(const service::LauncherPaths& paths,
                                                     const service::EnvLookup& env,
                                                     const service::KnownFolders& folders);

}  // namespace vorn::provision
