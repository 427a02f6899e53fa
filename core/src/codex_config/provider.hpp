#pragma once
// Pointing Codex at the web service (or at the local bridge in front of it):
// the provider block and model keys of config.toml, edited in place so every
// other line stays as it was, and baseline.json, which keeps what the taken-over
// keys held before the launcher first wrote them.
#include "codex_config/guarded_write.hpp"
#include "codex_config/toml_edit.hpp"
#include "service/app_error.hpp"
#include "service/launcher_state.hpp"
#include "service/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::codex_config {

inline constexpr std::string_view kProviderId = "vorn";
inline constexpr std::string_view kBaselineFile = "baseline.json";

struct ProviderSettings {
    std::string base_url;
    std::string key;
    std::string model;
    std::optional<std::filesystem::path> catalog_path;
    service::Effort effort = service::Effort::medium;
    bool chinese = false;
};

// The keys' earlier TOML source texts (null when absent or a table), by key name.
struct CodexBaseline {
    std::uint64_t saved_at = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> root;  // ascending key order
    bool operator==(const CodexBaseline&) const = default;
};

// The two writers of `desktop.localeOverride`. The one-click set-up writes ours
// and refuses a `desktop` that is not a table ("config_invalid"), as every other
// key it takes over; switching back restores the user's earlier value and leaves
// such a `desktop` alone, since a restore must never keep the user on our setup.
// Before writing, the set-up clears an old entry not written as
// `localeOverride = value`, the restore one that is a table.
enum class LocaleWriter { set_ours, restore_baseline };
// Writes `value` (TOML value text) as desktop.localeOverride.
Result<> write_locale_override(TomlDocument& doc, const std::string& value, LocaleWriter writer);

// Trims, drops trailing "/", requires http(s) with a host, no user, query or
// fragment, https unless the host is a loopback one, and a path ending in /v1
// ("/v1" when there is none). The default port is dropped.
Result<std::string> validate_base_url(std::string_view address);

// Settings that passed every check of their own, in the forms written: the
// address normalised, the key and model trimmed, the catalog's place as text.
struct CheckedProviderSettings {
    std::string base_url;
    std::string key;
    std::string model;
    std::optional<std::string> catalog;
    service::Effort effort = service::Effort::medium;
    bool chinese = false;
};

// The settings' own checks, in this order: address, key, model, catalog place.
Result<CheckedProviderSettings> check_provider_settings(const ProviderSettings& settings);
// What apply_codex_config refuses before it reads config.toml: the sandbox
// guard, then the settings' checks. A caller that writes other files into the
// Codex folder first (the model catalog) checks this, with the catalog's place,
// before them.
Result<CheckedProviderSettings> check_provider_settings(const service::LauncherPaths& paths,
                                                        const ProviderSettings& settings);

// "config_invalid" with the reader's description on the next line.
Result<TomlDocument> parse_config_document(std::string_view text);

// The TOML source of a value without the space and comment around it.
std::string toml_value_text(const TomlDocument& doc, const toml::node& value);

// The new config.toml text (LF line ends) with the service's provider and keys.
Result<std::string> write_provider_config(std::string_view text, const CheckedProviderSettings& settings);
// The same after check_provider_settings.
Result<std::string> write_provider_config(std::string_view text, const ProviderSettings& settings);

// Reads config.toml, records baseline.json when needed and writes through the guard.
Result<ApplyOutcome> apply_codex_config(const service::LauncherPaths& paths, const ProviderSettings& settings);

// What the taken-over keys hold in a document, for a new baseline.
CodexBaseline baseline_of(const TomlDocument& doc, std::uint64_t saved_at);
// Every recorded key null: the baseline of a file that had to be rebuilt.
CodexBaseline empty_file_baseline(std::uint64_t saved_at);

std::optional<CodexBaseline> visit_codex_baseline(const std::filesystem::path& app_home);
std::string encode_codex_baseline(const CodexBaseline& baseline);

}  // namespace vorn::codex_config
