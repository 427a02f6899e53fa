/*
 * Converts the launcher state to and from the JSON text of state.json, and reads and writes that
 * file in the application home. Parsing is all-or-nothing: RecordReader and read_nullable_record
 * feed each nested record through typed getters. Any wrong type, missing required member, unknown
 * effort word or duplicate key makes parse_launcher_state return none. Serializing mirrors the
 * readers member for member, using the to_json overloads and nullable. An unparsable file is
 * copied aside as state.json.bad, and load_state then falls back to the default state.
 */
#include "service/launcher_state.hpp"

#include "service/atomic_write.hpp"
#include "service/file_read.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace vorn::service {

namespace fs = std::filesystem;

namespace {

// Indexed by the Effort enum's value, so its order must match low, medium, high, xhigh in the
// enum.
constexpr std::string_view kEffortWords[] = {"low", "medium", "high", "xhigh"};

// Accepts an unsigned JSON number only up to the int64 maximum; a larger one gives none rather
// than wrapping negative.
std::optional<std::int64_t> as_i64(const json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get_uint64());
    }
    return std::nullopt;
}

// Accepts a signed JSON number only when it is not negative, so -1 gives none.
std::optional<std::uint64_t> as_u64(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

// Reads the members of one stored record; any wrong or missing required
// member marks the whole record unusable.
class RecordReader {
public:
    // Keeps a reference, so the object must outlive the reader.
    explicit RecordReader(const json::object& object) : object_(object) {}
    bool failed() const { return failed_; }

    std::string text(std::string_view key) {
        const auto* v = object_.if_contains(key);
        if (!v || !v->is_string()) return mark_failed<std::string>();
        return std::string(v->get_string());
    }
    // Missing and null both give none; only a value of another type fails the record.
    std::optional<std::string> nullable_text(std::string_view key) {
        const auto* v = object_.if_contains(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return mark_failed<std::optional<std::string>>();
        return std::string(v->get_string());
    }
    // Accepts an integral JSON number within int64 range, whether stored signed or unsigned; any
    // other kind of value fails the record.
    std::int64_t i64(std::string_view key) {
        const auto* v = object_.if_contains(key);
        auto n = v ? as_i64(*v) : std::nullopt;
        return n ? *n : mark_failed<std::int64_t>();
    }
    std::optional<std::int64_t> nullable_i64(std::string_view key) {
        const auto* v = object_.if_contains(key);
        if (!v || v->is_null()) return std::nullopt;
        auto n = as_i64(*v);
        return n ? n : mark_failed<std::optional<std::int64_t>>();
    }
    std::uint64_t u64(std::string_view key) {
        const auto* v = object_.if_contains(key);
        auto n = v ? as_u64(*v) : std::nullopt;
        return n ? *n : mark_failed<std::uint64_t>();
    }
    bool boolean(std::string_view key) {
        const auto* v = object_.if_contains(key);
        if (!v || !v->is_bool()) return mark_failed<bool>();
        return v->get_bool();
    }
    Effort effort(std::string_view key) {
        const auto* v = object_.if_contains(key);
        if (!v || !v->is_string()) return mark_failed<Effort>();
        auto parsed = parse_effort(v->get_string());
        return parsed ? *parsed : mark_failed<Effort>();
    }

private:
    // Returns a default value so the caller can go on reading the remaining members; once failed()
    // is true, the record is discarded as a whole.
    template <class T>
    T mark_failed() {
        failed_ = true;
        return T{};
    }
    const json::object& object_;
    bool failed_ = false;
};

// Takes a value and checks for an object itself, because prefs entries do not pass through
// read_nullable_record. Group and model may be missing or null; effort and chinese are required.
std::optional<Prefs> read_prefs(const json::value& v) {
    if (!v.is_object()) return std::nullopt;
    RecordReader r(v.get_object());
    Prefs p;
    p.group = r.nullable_text("group");
    p.model = r.nullable_text("model");
    p.effort = r.effort("effort");
    p.chinese = r.boolean("chinese");
    if (r.failed()) return std::nullopt;
    return p;
}

// Required: origin, user_id, group, model, effort, chinese and applied_at. Token_id and backup_dir
// may be missing or null.
std::optional<Applied> read_applied(const json::object& o) {
    RecordReader r(o);
    Applied a;
    a.origin = r.text("origin");
    a.user_id = r.i64("user_id");
    a.group = r.text("group");
    a.model = r.text("model");
    a.effort = r.effort("effort");
    a.chinese = r.boolean("chinese");
    a.token_id = r.nullable_i64("token_id");
    a.applied_at = r.u64("applied_at");
    a.backup_dir = r.nullable_text("backup_dir");
    if (r.failed()) return std::nullopt;
    return a;
}

// The same as read_applied, without effort and chinese.
std::optional<ClaudeApplied> read_claude_applied(const json::object& o) {
    RecordReader r(o);
    ClaudeApplied a;
    a.origin = r.text("origin");
    a.user_id = r.i64("user_id");
    a.group = r.text("group");
    a.model = r.text("model");
    a.token_id = r.nullable_i64("token_id");
    a.applied_at = r.u64("applied_at");
    a.backup_dir = r.nullable_text("backup_dir");
    if (r.failed()) return std::nullopt;
    return a;
}

std::optional<SessionUser> read_session_user(const json::object& o) {
    RecordReader r(o);
    SessionUser u;
    u.origin = r.text("origin");
    u.id = r.i64("id");
    u.username = r.text("username");
    if (r.failed()) return std::nullopt;
    return u;
}

// An optional record member: missing or null is none; another type, or a
// record that cannot be read, fails the whole state.
template <class T, class Read>
bool read_nullable_record(const json::object& top, std::string_view key, std::optional<T>& out, Read read) {
    const auto* v = top.if_contains(key);
    if (!v || v->is_null()) return true;
    if (!v->is_object()) return false;
    out = read(v->get_object());
    return out.has_value();
}

// Writes null for an absent optional, so the member is always present in the file.
json::value nullable(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

json::value nullable(const std::optional<std::int64_t>& n) { return n ? json::value(*n) : json::value(nullptr); }


}  // namespace

// Expects one of the four enumerators, whose values 0 to 3 index the word table.
std::string_view effort_name(Effort effort) { return kEffortWords[static_cast<int>(effort)]; }

// Compares whole words exactly and case-sensitively, so "High" or " high" fail with invalid_input.
Result<Effort> parse_effort(std::string_view word) {
    for (int i = 0; i < 4; ++i) {
        if (word == kEffortWords[i]) return static_cast<Effort>(i);
    }
    return fail("invalid_input", "推理强度只能是 low、medium、high、xhigh 之一。");
}

// For example, origin "a" and user 42 give "a|42", the form LauncherState's prefs map is keyed by.
std::string prefs_key(std::string_view origin, std::int64_t user_id) {
    return std::string(origin) + "|" + std::to_string(user_id);
}

json::value to_json(const Prefs& p) {
    json::object o;
    o["group"] = nullable(p.group);
    o["model"] = nullable(p.model);
    o["effort"] = effort_name(p.effort);
    o["chinese"] = p.chinese;
    return o;
}

json::value to_json(const Applied& a) {
    json::object o;
    o["origin"] = a.origin;
    o["user_id"] = a.user_id;
    o["group"] = a.group;
    o["model"] = a.model;
    o["effort"] = effort_name(a.effort);
    o["chinese"] = a.chinese;
    o["token_id"] = nullable(a.token_id);
    o["applied_at"] = a.applied_at;
    o["backup_dir"] = nullable(a.backup_dir);
    return o;
}

json::value to_json(const ClaudeApplied& a) {
    json::object o;
    o["origin"] = a.origin;
    o["user_id"] = a.user_id;
    o["group"] = a.group;
    o["model"] = a.model;
    o["token_id"] = nullable(a.token_id);
    o["applied_at"] = a.applied_at;
    o["backup_dir"] = nullable(a.backup_dir);
    return o;
}

json::value to_json(const SessionUser& u) {
    json::object o;
    o["origin"] = u.origin;
    o["id"] = u.id;
    o["username"] = u.username;
    return o;
}

std::string serialize_launcher_state(const LauncherState& state) {
    json::object o;
    // Always writes 1, whatever schema value the state was loaded with.
    o["schema"] = 1;
    o["codex_app_path"] = nullable(state.codex_app_path);
    json::object prefs;
    for (const auto& [key, p] : state.prefs) prefs[key] = to_json(p);  // std::map: ascending byte order
    o["prefs"] = std::move(prefs);
    o["applied"] = state.applied ? to_json(*state.applied) : json::value(nullptr);
    o["claude_applied"] = state.claude_applied ? to_json(*state.claude_applied) : json::value(nullptr);
    json::array seen;
    const auto& all = state.seen_announcements;
    // Keeps the newest entries at the end. With 250 seen, skip is 50 and indices 50 to 249 are
    // written; with 200 or fewer, skip is 0.
    const std::size_t skip = all.size() > kSavedAnnouncements ? all.size() - kSavedAnnouncements : 0;
    for (std::size_t i = skip; i < all.size(); ++i) seen.emplace_back(all[i]);
    o["seen_announcements"] = std::move(seen);
    o["session_user"] = state.session_user ? to_json(*state.session_user) : json::value(nullptr);
    o["config_changed_at"] = state.config_changed_at ? json::value(*state.config_changed_at) : json::value(nullptr);
    return json::write_pretty(o);
}

std::optional<LauncherState> parse_launcher_state(std::string_view text) {
    json::ParseOptions options;
    // Duplicate keys make the parse fail rather than letting one of the copies win.
    options.reject_duplicate_keys = true;
    auto parsed = json::parse(text, options);
    if (!parsed || !parsed.parsed->is_object()) return std::nullopt;
    const json::object& top = parsed.parsed->get_object();
    LauncherState state;

    // A missing schema leaves 0; a negative value, or one above the uint32 maximum, rejects the
    // state.
    if (const auto* v = top.if_contains("schema")) {
        auto n = as_u64(*v);
        if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        state.schema = static_cast<std::uint32_t>(*n);
    }
    if (const auto* v = top.if_contains("codex_app_path"); v && !v->is_null()) {
        if (!v->is_string()) return std::nullopt;
        state.codex_app_path = std::string(v->get_string());
    }
    // One unreadable entry rejects the whole state rather than dropping that entry.
    if (const auto* v = top.if_contains("prefs")) {
        if (!v->is_object()) return std::nullopt;
        for (const auto& member : v->get_object()) {
            auto p = read_prefs(member.value());
            if (!p) return std::nullopt;
            state.prefs[std::string(member.key())] = std::move(*p);
        }
    }
    if (!read_nullable_record(top, "applied", state.applied, read_applied)) return std::nullopt;
    if (!read_nullable_record(top, "claude_applied", state.claude_applied, read_claude_applied)) return std::nullopt;
    // Order is kept as stored. A missing array leaves the list empty; a non-string item rejects
    // the state.
    if (const auto* v = top.if_contains("seen_announcements")) {
        if (!v->is_array()) return std::nullopt;
        for (const auto& item : v->get_array()) {
            if (!item.is_string()) return std::nullopt;
            state.seen_announcements.emplace_back(item.get_string());
        }
    }
    if (!read_nullable_record(top, "session_user", state.session_user, read_session_user)) return std::nullopt;
    // Missing or null leaves none; a negative number rejects the state.
    if (const auto* v = top.if_contains("config_changed_at"); v && !v->is_null()) {
        auto n = as_u64(*v);
        if (!n) return std::nullopt;
        state.config_changed_at = *n;
    }
    return state;
}

fs::path state_file(const fs::path& app_home) { return app_home / "state.json"; }

fs::path state_lock_file(const fs::path& app_home) { return app_home / "state.json.lock"; }

std::optional<LauncherState> read_state_file(const fs::path& app_home) {
    const fs::path file = state_file(app_home);
    auto text = read_file_bytes(file);
    // A state file that cannot be read at all (a folder, a pipe, a device, an
    // oversized file) is left where it is: the defaults serve until the next save.
    if (!text) return std::nullopt;
    // An empty inner value gives none without any copy being kept.
    if (!*text) return std::nullopt;
    // A successful parse is returned as is; only text that fails to parse falls through to be
    // copied aside.
    if (auto state = parse_launcher_state(**text)) return state;
    // Keep what the user had before the next save replaces it.
    std::error_code ec;
    // Errors go into ec and are ignored, and an older state.json.bad is replaced; none is returned
    // either way.
    fs::copy_file(file, app_home / "state.json.bad", fs::copy_options::overwrite_existing, ec);
    return std::nullopt;
}

// Falls back to the default state for a missing, unreadable or unusable file.
LauncherState load_state(const fs::path& app_home) { return read_state_file(app_home).value_or(LauncherState{}); }

bool write_state(const fs::path& app_home, const LauncherState& state) {
    // True only when write_file_atomic reports success.
    return write_file_atomic(state_file(app_home), serialize_launcher_state(state)).has_value();
}

void save_state(const fs::path& app_home, const LauncherState& state) { (void)write_state(app_home, state); }

}  // namespace vorn::service
