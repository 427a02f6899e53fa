/*
 * Checks the launcher state file format: serialize_launcher_state writes a fixed, indented JSON
 * layout, and parse_launcher_state reads it back. Parsing is strict about types and required
 * fields but tolerates unknown keys and missing optional fields. save_state and load_state wrap
 * both around state.json in a home folder. full_state fills every field so that one golden string
 * covers the whole layout, and the round-trip test compares against the same value. An unusable
 * file loads as the default state, a copy goes to state.json.bad, and the original stays in place.
 */
#include "service/launcher_state.hpp"

#include "fakes/temp_dir.hpp"

#include "fakes/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace vorn::service;

namespace {

// Fills every field, using non-ASCII text, a negative user id and the largest 64-bit unsigned
// value for config_changed_at, so the golden text exercises quoting, sign and width. Prefs are
// inserted b before a, and the golden text shows them written in key order.
LauncherState full_state() {
    LauncherState s;
    // Whatever schema is set here, 1 is written; see the golden text and the round-trip test.
    s.schema = 7;
    s.codex_app_path = "C:\\Codex";
    s.prefs["https://b.example|2"] = Prefs{std::nullopt, "gpt-5", Effort::xhigh, false};
    s.prefs["https://a.example|10"] = Prefs{"默认", std::nullopt, Effort::low, true};
    s.applied = Applied{"https://a.example", 10, "默认", "claude-sonnet-4-6", Effort::high, true, 5, 1700000000000, std::nullopt};
    s.claude_applied = ClaudeApplied{"https://a.example", -1, "g", "m", std::nullopt, 1, "/b/2026"};
    s.seen_announcements = {"n1", "n2"};
    s.session_user = SessionUser{"https://a.example", 10, "小明"};
    s.config_changed_at = 18446744073709551615ull;
    return s;
}

}  // namespace

TEST(LauncherStateFile, GoldenSave) {
    const std::string expected = R"({
  "schema": 1,
  "codex_app_path": "C:\\Codex",
  "prefs": {
    "https://a.example|10": {
      "group": "默认",
      "model": null,
      "effort": "low",
      "chinese": true
    },
    "https://b.example|2": {
      "group": null,
      "model": "gpt-5",
      "effort": "xhigh",
      "chinese": false
    }
  },
  "applied": {
    "origin": "https://a.example",
    "user_id": 10,
    "group": "默认",
    "model": "claude-sonnet-4-6",
    "effort": "high",
    "chinese": true,
    "token_id": 5,
    "applied_at": 1700000000000,
    "backup_dir": null
  },
  "claude_applied": {
    "origin": "https://a.example",
    "user_id": -1,
    "group": "g",
    "model": "m",
    "token_id": null,
    "applied_at": 1,
    "backup_dir": "/b/2026"
  },
  "seen_announcements": [
    "n1",
    "n2"
  ],
  "session_user": {
    "origin": "https://a.example",
    "id": 10,
    "username": "小明"
  },
  "config_changed_at": 18446744073709551615
})";
    // Non-ASCII text is written as raw characters and absent optionals as null. claude_applied
    // carries no effort key, so its nullopt is the token_id.
    EXPECT_EQ(serialize_launcher_state(full_state()), expected);

    const std::string empty = R"({
  "schema": 1,
  "codex_app_path": null,
  "prefs": {},
  "applied": null,
  "claude_applied": null,
  "seen_announcements": [],
  "session_user": null,
  "config_changed_at": null
})";
    // An empty state still writes every top-level key, using null, {} or [] for empty values.
    EXPECT_EQ(serialize_launcher_state(LauncherState{}), empty);
}

TEST(LauncherStateFile, SaveThenLoadGivesTheSameState) {
    vorn::testing::TempDir home;
    save_state(home.path(), full_state());
    LauncherState expected = full_state();
    // After a round trip, schema comes back as the 1 that was written, not the 7 set in
    // full_state.
    expected.schema = 1;
    EXPECT_EQ(load_state(home.path()), expected);
}

TEST(LauncherStateFile, OnlyTheLast200AnnouncementsAreSaved) {
    LauncherState s;
    for (int i = 0; i < 250; ++i) s.seen_announcements.push_back("a" + std::to_string(i));
    // Of 250 entries, only the newest 200 (a50 through a249) survive serialisation. The last check
    // shows the trim applies only to the output, leaving the caller's vector at 250.
    auto loaded = parse_launcher_state(serialize_launcher_state(s));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->seen_announcements.size(), 200u);
    EXPECT_EQ(loaded->seen_announcements.front(), "a50");
    EXPECT_EQ(loaded->seen_announcements.back(), "a249");
    EXPECT_EQ(s.seen_announcements.size(), 250u);
}

TEST(LauncherStateFile, LenientWhereTheFormatAllows) {
    // An empty object is enough, because every top-level key is optional.
    auto empty = parse_launcher_state("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, LauncherState{});

    // The parser accepts unknown keys with nested values, a schema other than 1 and trailing
    // whitespace. applied may omit token_id and backup_dir, and prefs may omit group and model;
    // each missing field loads as nullopt.
    auto tolerant = parse_launcher_state(
        R"( {"schema": 3, "other": [1, {"deep": true}], "codex_app_path": null,
             "applied": {"origin": "o", "user_id": 1, "group": "g", "model": "m", "effort": "medium",
                         "chinese": false, "applied_at": 2},
             "prefs": {"o|1": {"effort": "high", "chinese": true}}} )"
        "\n\t ");
    ASSERT_TRUE(tolerant);
    EXPECT_EQ(tolerant->schema, 3u);
    ASSERT_TRUE(tolerant->applied);
    EXPECT_EQ(tolerant->applied->backup_dir, std::nullopt);
    EXPECT_EQ(tolerant->applied->token_id, std::nullopt);
    EXPECT_EQ(tolerant->prefs.at("o|1"), (Prefs{std::nullopt, std::nullopt, Effort::high, true}));
    // Unknown keys are not carried through: serialising the parsed state again drops "other".
    EXPECT_EQ(serialize_launcher_state(*tolerant).find("other"), std::string::npos);
}

TEST(LauncherStateFile, UnusableFilesGiveTheDefaultStateAndAreKept) {
    const std::string applied_without_model =
        R"({"applied": {"origin": "o", "user_id": 1, "group": "g", "effort": "low", "chinese": false,
                        "applied_at": 2}})";
    // Each text fails for one reason: it is not a single object, has trailing data, or has a
    // schema that is not a whole number in 32 unsigned bits (4294967296 is one past the limit).
    // Others repeat a key, use a wrong type, or give an effort word that is not exactly one of the
    // four. The rest lack a required field (chinese, username, applied.model) or start with a
    // byte-order mark.
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        "{} trailing",
        R"({"schema": 1} {})",
        R"({"schema": null})",
        R"({"schema": -1})",
        R"({"schema": 4294967296})",
        R"({"schema": 1.0})",
        R"({"schema": 1, "schema": 1})",
        R"({"prefs": null})",
        R"({"prefs": {"o|1": {"effort": "HIGH", "chinese": true}}})",
        R"({"prefs": {"o|1": {"effort": "max", "chinese": true}}})",
        R"({"prefs": {"o|1": {"effort": "low"}}})",
        R"({"seen_announcements": ["a", 1]})",
        R"({"session_user": {"origin": "o", "id": 1}})",
        R"({"session_user": {"origin": "o", "id": "1", "username": "u"}})",
        R"({"config_changed_at": -5})",
        R"({"codex_app_path": 5})",
        applied_without_model,
        "\xef\xbb\xbf{}",
        "{\"codex_app_path\": \"\xff\"}",
    };
    // For each case, loading yields the default state and copies the exact bytes to
    // state.json.bad. state.json itself stays untouched until a later save replaces it.
    for (const auto& text : cases) {
        vorn::testing::TempDir home;
        std::ofstream(home / "state.json", std::ios::binary) << text;
        EXPECT_EQ(load_state(home.path()), LauncherState{}) << text;
        EXPECT_EQ(vorn::testing::read_file(home / "state.json.bad"), text) << text;
        EXPECT_EQ(vorn::testing::read_file(home / "state.json"), text) << "left in place until the next save: " << text;
    }

    // A missing file is not an error: the default state loads and no .bad copy is made.
    vorn::testing::TempDir fresh;
    EXPECT_EQ(load_state(fresh.path()), LauncherState{});
    EXPECT_FALSE(fs::exists(fresh / "state.json.bad"));
}

TEST(LauncherStateFile, SaveFailureIsSwallowed) {
    vorn::testing::TempDir tmp;
    // A file stands where the home folder should be, so the write cannot happen. save_state must
    // swallow the failure and leave that file unchanged.
    std::ofstream(tmp / "home") << "a file, not a folder";
    save_state(tmp / "home", full_state());  // must not throw
    EXPECT_EQ(vorn::testing::read_file(tmp / "home"), "a file, not a folder");
}

TEST(Effort, Words) {
    // effort_name and parse_effort are inverses for all four values.
    for (auto e : {Effort::low, Effort::medium, Effort::high, Effort::xhigh}) {
        EXPECT_EQ(parse_effort(effort_name(e)).value(), e);
    }
    // Parsing is exact: other letter case, unknown words, empty text and padded text are all
    // rejected with code invalid_input.
    for (const char* bad : {"Low", "max", "", " low"}) {
        auto parsed = parse_effort(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().code, "invalid_input");
    }
}
