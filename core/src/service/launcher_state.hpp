#pragma once
// What the launcher remembers between runs apart from secrets, kept in
// state.json in the application home.
#include "service/app_error.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {

enum class Effort { low, medium, high, xhigh };

std::string_view effort_name(Effort effort);
// Exactly one of the four words; anything else is "invalid_input".
Result<Effort> parse_effort(std::string_view word);

struct Prefs {
    std::optional<std::string> group;
    std::optional<std::string> model;
    Effort effort = Effort::medium;
    bool chinese = false;
    bool operator==(const Prefs&) const = default;
};

// What one-click configuration last wrote into Codex's config.toml.
struct Applied {
    std::string origin;
    std::int64_t user_id = 0;
    std::string group;
    std::string model;
    Effort effort = Effort::medium;
    bool chinese = false;
    std::optional<std::int64_t> token_id;
    std::uint64_t applied_at = 0;
    std::optional<std::string> backup_dir;
    bool operator==(const Applied&) const = default;
};

// What the Claude Code set-up last wrote into its settings.json.
struct ClaudeApplied {
    std::string origin;
    std::int64_t user_id = 0;
    std::string group;
    std::string model;
    std::optional<std::int64_t> token_id;
    std::uint64_t applied_at = 0;
    std::optional<std::string> backup_dir;
    bool operator==(const ClaudeApplied&) const = default;
};

struct SessionUser {
    std::string origin;
    std::int64_t id = 0;
    std::string username;
    bool operator==(const SessionUser&) const = default;
};

// Announcements beyond this many (the oldest) are left out of the saved file.
inline constexpr std::size_t kSavedAnnouncements = 200;

struct LauncherState {
    std::uint32_t schema = 0;
    std::optional<std::string> codex_app_path;
    std::map<std::string, Prefs> prefs;  // key: origin + "|" + user id
    std::optional<Applied> applied;
    std::optional<ClaudeApplied> claude_applied;
    std::vector<std::string> seen_announcements;
    std::optional<SessionUser> session_user;
    std::optional<std::uint64_t> config_changed_at;
    bool operator==(const LauncherState&) const = default;
};

// The key of a user's prefs: the service origin, "|" and the user id.
std::string prefs_key(std::string_view origin, std::int64_t user_id);

// The records as they are stored (members in their fixed order).
json::value to_json(const Prefs& prefs);
json::value to_json(const Applied& applied);
json::value to_json(const ClaudeApplied& applied);
json::value to_json(const SessionUser& user);

// The text of state.json: pretty JSON, "schema" always 1, prefs keys sorted,
// only the last 200 seen announcements.
std::string serialize_launcher_state(const LauncherState& state);

// None when the text is not a usable state: invalid or duplicate-keyed JSON, a
// member of the wrong type (null included, where null is not allowed), a
// record without a required field, an unknown effort word.
std::optional<LauncherState> parse_launcher_state(std::string_view text);

// Loads state.json; a missing or unusable file gives the default state. An
// unusable file is first kept as state.json.bad so the user's data is not lost
// when the next save replaces it.
LauncherState load_state(const std::filesystem::path& app_home);

// The state in state.json now; none when the file is missing or unusable (an
// unusable one is kept as state.json.bad first, as load_state does).
std::optional<LauncherState> read_state_file(const std::filesystem::path& app_home);

// Writes state.json atomically. A failure is swallowed: saving never makes an
// operation fail, and the next successful save writes the whole state.
void save_state(const std::filesystem::path& app_home, const LauncherState& state);
// The same, telling whether the file was written.
bool write_state(const std::filesystem::path& app_home, const LauncherState& state);

std::filesystem::path state_file(const std::filesystem::path& app_home);
// The lock file beside state.json that processes sharing a home take around
// re-reading, changing and saving it.
std::filesystem::path state_lock_file(const std::filesystem::path& app_home);

}  // namespace vorn::service
