/*
 * Points Claude Code at a web service by rewriting the env entries of its settings.json, after
 * recording what those entries held in a baseline file under the app home. apply_claude_settings
 * drives the work in order: it checks the Claude home, validates the address and key, reads the
 * settings, writes the baseline when needed, builds the new env and hands the whole document to
 * write_claude_settings. The baseline is written before settings.json, so a failure to record it
 * leaves the settings untouched. pick_claude_tier_models and find_claude_cli are separate helpers
 * that choose per-tier model ids and locate the command-line program.
 */
#include "provision/claude_settings.hpp"

#include "models/models.hpp"
#include "service/atomic_write.hpp"
#include "service/file_read.hpp"
#include "util/address_rules.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"


namespace vorn::provision {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooLarge = "Claude Code 的设置文件大得不正常，没有改动它。";
constexpr std::string_view kBadInput = "地址或密钥无效。";
constexpr std::string_view kSettingsChanged = "Claude Code 的设置文件刚刚被别的程序改动了，请再试一次。";
constexpr std::string_view kSettingsRestored = "写入后核对不一致，已恢复原来的设置。";

// Strips every trailing '/', not just one, so "x/v1//" becomes "x/v1".
std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// Only an object counts as env; an env of any other type is treated as absent, so apply starts a
// fresh object and the baseline records env_existed as false.
const json::object* env_of(const json::object& doc) {
    const json::value* env = json::find(doc, "env");
    return env && env->is_object() ? &env->get_object() : nullptr;
}

// The appended "\n" makes the written text end with a line feed.
std::string settings_text(const json::object& doc) { return json::write_pretty(doc) + "\n"; }

// Accepts either an object with the four named members or a four-element array in the order
// schema, file_existed, env_existed, values. A missing member, a schema other than 1 (stored as a
// signed or unsigned integer) or a member of the wrong type gives none, which apply treats as no
// baseline.
std::optional<ClaudeBaseline> baseline_from(const json::value& value) {
    const json::value* schema = nullptr;
    const json::value* file_existed = nullptr;
    const json::value* env_existed = nullptr;
    const json::value* values = nullptr;
    if (value.is_object()) {
        const json::object& o = value.get_object();
        schema = json::find(o, "schema");
        file_existed = json::find(o, "file_existed");
        env_existed = json::find(o, "env_existed");
        values = json::find(o, "values");
    } else if (value.is_array() && value.get_array().size() == 4) {
        const json::array& a = value.get_array();
        schema = &a[0];
        file_existed = &a[1];
        env_existed = &a[2];
        values = &a[3];
    }
    if (!schema || !file_existed || !env_existed || !values) return std::nullopt;
    if (!(schema->is_int64() && schema->get_int64() == 1) && !(schema->is_uint64() && schema->get_uint64() == 1))
        return std::nullopt;
    if (!file_existed->is_bool() || !env_existed->is_bool() || !values->is_object()) return std::nullopt;
    return ClaudeBaseline{file_existed->get_bool(), env_existed->get_bool(), values->get_object()};
}

}  // namespace

// Possible results: a missing file gives an empty doc with no raw; a blank or BOM-only file gives
// raw set and an empty doc that is not invalid; content that fails to parse or is not an object
// sets invalid and leaves doc empty. A file over kMaxClaudeSettingsBytes fails with
// config_invalid.
Result<ClaudeSettingsFile> read_claude_settings(const fs::path& claude_home) {
    const fs::path target = claude_home / "settings.json";
    ClaudeSettingsFile file;
    auto bytes = service::read_file_bytes(target, kMaxClaudeSettingsBytes);
    if (!bytes) {
        if (service::is_file_too_large(bytes.error())) return fail("config_invalid", kTooLarge);
        return fail(bytes.error());
    }
    // An empty inner optional means the file does not exist, which is not an error.
    if (!*bytes) return file;
    file.raw = std::move(**bytes);

    // Lossy decoding lets a file with bad UTF-8 still be parsed, while raw keeps the exact bytes
    // for the guarded write's comparison.
    std::string text = utf8::decode_lossy(*file.raw);
    std::string_view rest = text;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    rest = utf8::trim(rest);
    if (rest.empty()) return file;
    auto parsed = json::parse(rest);
    if (parsed && parsed.parsed->is_object()) {
        file.doc = std::move(parsed.parsed->get_object());
    } else {
        file.invalid = true;
    }
    return file;
}

// A null object gives none, so callers can pass the result of env_of directly.
std::optional<std::string> json_str_field(const json::object* object, std::string_view key) {
    if (!object) return std::nullopt;
    auto text = json::string_at(*object, key);
    if (!text) return std::nullopt;
    const std::string_view trimmed = utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Example: " x/v1/ " is trimmed to "x/v1/", loses its slash to become "x/v1", then loses "/v1" and
// its own trailing slashes to become "x". Only one "/v1" goes: "x/v1/v1" becomes "x/v1".
std::string trim_base_url(std::string_view address) {
    std::string_view s = without_trailing_slashes(utf8::trim(address));
    if (s.ends_with("/v1")) s = without_trailing_slashes(s.substr(0, s.size() - 3));
    return std::string(s);
}

// Case is ignored only after trimming, and the "/v1" test is case-sensitive, so "X/v1" matches "x"
// but "x/V1" does not.
bool same_base_url(std::string_view a, std::string_view b) {
    return utf8::ascii_iequals(trim_base_url(a), trim_base_url(b));
}

// A read failure, a missing file, unparseable JSON or a record baseline_from rejects all give
// none.
std::optional<ClaudeBaseline> visit_claude_baseline(const fs::path& app_home) {
    auto bytes = service::read_file_bytes(app_home / kClaudeBaselineFile);
    if (!bytes || !*bytes) return std::nullopt;
    auto parsed = json::parse(**bytes);
    if (!parsed) return std::nullopt;
    return baseline_from(*parsed.parsed);
}

// Writes the object form with schema 1, one of the two shapes baseline_from accepts.
std::string encode_claude_baseline(const ClaudeBaseline& baseline) {
    json::object record;
    record["schema"] = 1;
    record["file_existed"] = baseline.file_existed;
    record["env_existed"] = baseline.env_existed;
    record["values"] = baseline.values;
    return json::write_pretty(record);
}

Result<codex_config::ApplyOutcome> write_claude_settings(const service::LauncherPaths& paths,
                                                         const ClaudeSettingsFile& read, const json::object& doc,
                                                         std::string_view reason) {
    const fs::path target = paths.claude_home / "settings.json";
    // Skips the write only when the file existed, parsed as an object and the new doc equals it; a
    // missing or invalid file is always written, even if the doc is unchanged.
    if (read.raw && !read.invalid && doc == read.doc) return codex_config::ApplyOutcome{target, std::nullopt, false, false};

    // The file is always written as plain UTF-8 JSON with LF line ends.
    codex_config::ConfigText as_read;
    as_read.raw = read.raw;
    as_read.text = read.raw.value_or("");
    as_read.not_utf8 = read.invalid;
    // Names the backup copy and supplies the messages used when another program changed the file
    // since it was read and when a failed read-back led to restoring the original.
    const codex_config::GuardedFile file{target, "claude-settings.json", kSettingsChanged, kSettingsRestored};
    return codex_config::guarded_write(paths.app_home, file, as_read, settings_text(doc), reason);
}

Result<codex_config::ApplyOutcome> apply_claude_settings(const service::LauncherPaths& paths,
                                                         const ClaudeSettingsInput& input) {
    // The Claude home guard runs before any input check, and the address is checked after
    // trimming, so a trailing "/v1" is gone before the scheme and host rules apply; a blank key
    // also fails with invalid_input.
    if (auto guard = service::guard_claude_home(paths); !guard) return fail(guard.error());
    const std::string base_url = trim_base_url(input.base_url);
    const std::string key(utf8::trim(input.key));
    if (!address::https_or_http_loopback_no_user(base_url) || key.empty()) return fail("invalid_input", kBadInput);

    auto read = read_claude_settings(paths.claude_home);
    if (!read) return fail(read.error());
    const json::object* env = env_of(read->doc);
    const auto current = json_str_field(env, "ANTHROPIC_BASE_URL");

    // When env already points at this address, the current values are not recorded, so repeated
    // applies keep the baseline from the first apply. A new baseline with empty values is written
    // only when none can be read.
    const bool points_here = current && same_base_url(*current, base_url);
    if (!points_here || !visit_claude_baseline(paths.app_home)) {
        ClaudeBaseline baseline;
        // An invalid file counts as not having existed.
        baseline.file_existed = read->raw.has_value() && !read->invalid;
        baseline.env_existed = env != nullptr;
        if (!points_here && env) {
            // Copies only the seven taken-over keys; keys that env lacks stay absent from values.
            for (std::string_view name : kClaudeEnvKeys)
                if (const json::value* value = json::find(*env, name)) baseline.values[name] = *value;
        }
        if (auto written =
                service::write_file_atomic(paths.app_home / kClaudeBaselineFile, encode_claude_baseline(baseline));
            !written)
            return fail(written.error());
    }

    // Entries other than the ones set or erased below keep their current values.
    json::object new_env = env ? *env : json::object();
    new_env["ANTHROPIC_BASE_URL"] = base_url;
    new_env["ANTHROPIC_AUTH_TOKEN"] = key;
    // Removing ANTHROPIC_API_KEY leaves ANTHROPIC_AUTH_TOKEN as the only entry carrying the key.
    new_env.erase("ANTHROPIC_API_KEY");
    const std::pair<std::string_view, const std::string*> models[] = {
        {"ANTHROPIC_MODEL", &input.model},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", &input.opus},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", &input.sonnet},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", &input.haiku},
    };
    // A blank input removes its entry, so leaving opus empty clears any earlier
    // ANTHROPIC_DEFAULT_OPUS_MODEL instead of keeping it.
    for (const auto& [name, value] : models) {
        const std::string_view trimmed = utf8::trim(*value);
        if (trimmed.empty()) {
            new_env.erase(name);
        } else {
            new_env[name] = trimmed;
        }
    }
    // The rest of the document is kept and only env is replaced; for an invalid file doc is empty,
    // so the written file holds env alone.
    json::object doc = read->doc;
    doc["env"] = std::move(new_env);
    return write_claude_settings(paths, *read, doc, "claude_apply");
}

ClaudeTierModels pick_claude_tier_models(const std::vector<std::string>& ids, std::string_view chosen) {
    const auto opus = models::pick_claude_model_by_token(ids, "opus");
    const auto sonnet = models::pick_claude_model_by_token(ids, "sonnet");
    const auto haiku = models::pick_claude_model_by_token(ids, "haiku");
    const std::string fallback(chosen);
    // Opus and sonnet fall back to `chosen`; haiku falls back to the sonnet pick first. Example:
    // ids holding only a sonnet model give opus = chosen and sonnet = haiku = that sonnet model.
    return {opus.value_or(fallback), sonnet.value_or(fallback), haiku ? *haiku : sonnet.value_or(fallback)};
}

std::optional<fs::path> find_claude_cli(const service::LauncherPaths& paths, const service::EnvLookup& env,
                                        const service::KnownFolders& folders) {
    std::vector<fs::path> candidates;
    if (paths.sandbox) {
        // In sandbox mode the single candidate is "claude-cli" in the app home's parent, or in the
        // app home itself when it has no parent.
        const fs::path parent = paths.app_home.has_parent_path() ? paths.app_home.parent_path() : paths.app_home;
        candidates.push_back(parent / "claude-cli");
    } else {
        const auto profile = folders.profile();
        // Without a profile folder nothing is searched, not even the npm location under APPDATA.
        if (!profile) return std::nullopt;
        candidates.push_back(*profile / ".local" / "bin" / "claude.exe");
        // The npm candidate is added only when the lookup is set and yields APPDATA; the
        // candidates are tried in the order they are pushed.
        if (auto appdata = env ? env("APPDATA") : std::nullopt) candidates.push_back(util::path_from_utf8(*appdata) / "npm" / "claude.cmd");
        candidates.push_back(*profile / ".bun" / "bin" / "claude.exe");
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // An error while checking counts as not found, and the search moves on to the next
        // candidate.
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace vorn::provision
