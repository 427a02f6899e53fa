#include "provision/claude_settings.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::provision {
namespace {
namespace fs = std::filesystem;

TEST(ClaudeBaseUrl, TrimAndCompare) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://api.vorn.ai", "https://api.vorn.ai", true},
        {"https://API.vorn.ai/", "https://api.vorn.ai", true},
        {" https://api.vorn.ai/v1/ ", "https://api.vorn.ai", true},
        {"https://api.vorn.ai/v1//", "https://api.vorn.ai//", true},
        {"https://api.vorn.ai/V1", "https://api.vorn.ai", false},  // the final /v1 is matched in lower case only
        {"https://api.vorn.ai/v1/v1", "https://api.vorn.ai/v1", false},  // only one final /v1 goes
        {"https://api.vorn.ai:8443", "https://api.vorn.ai", false},
        {"http://api.vorn.ai", "https://api.vorn.ai", false},
        {"", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_base_url(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_base_url(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(trim_base_url(" https://x.example/api/v1/ "), "https://x.example/api");
}

TEST(ClaudeTierModels, PicksPerTierWithFallbacks) {
    using Ids = std::vector<std::string>;
    struct Case {
        Ids ids;
        const char* chosen;
        ClaudeTierModels tiers;
    } cases[] = {
        {{"claude-opus-4-1", "claude-sonnet-4-5"}, "claude-sonnet-4-5",
         {"claude-opus-4-1", "claude-sonnet-4-5", "claude-sonnet-4-5"}},
        {{"claude-3-5-haiku-20241022", "claude-haiku-4-5", "claude-sonnet-4", "claude-sonnet-4-5-thinking",
          "claude-opus-4-1", "claude-opus-4"},
         "x", {"claude-opus-4-1", "claude-sonnet-4-5-thinking", "claude-haiku-4-5"}},
        {{"glm-4.6"}, "glm-4.6", {"glm-4.6", "glm-4.6", "glm-4.6"}},
        {{}, "", {"", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_claude_tier_models(c.ids, c.chosen), c.tiers) << c.chosen;
}

TEST(ClaudeSettingsRead, ShapesOfTheFile) {
    vorn::testing::TempDir dir;
    auto read = [&](std::string_view bytes) {
        vorn::testing::write_file(dir / "settings.json", bytes);
        return read_claude_settings(dir.path()).value();
    };
    EXPECT_TRUE(read("").doc.empty());
    EXPECT_FALSE(read("  \n").invalid);
    auto bom = read("\xEF\xBB\xBF\xEF\xBB\xBF {\"a\": 1}");
    EXPECT_FALSE(bom.invalid);
    EXPECT_EQ(json::int_at(bom.doc, "a"), 1);
    EXPECT_TRUE(read("[]").invalid);
    EXPECT_TRUE(read("plain text").invalid);
    EXPECT_EQ(read("{").raw, "{");

    // 4 MiB exactly is read, one byte more is refused.
    std::string big = "{\"a\": \"" + std::string(kMaxClaudeSettingsBytes - 10, 'x') + "\"}";
    big.resize(kMaxClaudeSettingsBytes, ' ');
    EXPECT_FALSE(read(big).invalid);
    big.push_back(' ');
    vorn::testing::write_file(dir / "settings.json", big);
    auto refused = read_claude_settings(dir.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::make("config_invalid", "Claude Code 的设置文件大得不正常，没有改动它。"));

    vorn::testing::TempDir missing;
    auto none = read_claude_settings(missing / "nowhere");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->raw.has_value());

    const json::object o{{"s", "  v "}, {"blank", " "}, {"n", 1}};
    EXPECT_EQ(json_str_field(&o, "s"), "v");
    EXPECT_EQ(json_str_field(&o, "blank"), std::nullopt);
    EXPECT_EQ(json_str_field(&o, "n"), std::nullopt);
    EXPECT_EQ(json_str_field(nullptr, "s"), std::nullopt);
}

class ApplyClaudeSettings : public ::testing::Test {
protected:
    vorn::testing::TempDir dir;
    service::LauncherPaths paths{dir / "app", dir / "codex", dir / "claude", true};
    fs::path settings() const { return paths.claude_home / "settings.json"; }
    fs::path record() const { return paths.app_home / "claude-baseline.json"; }
    ClaudeSettingsInput input() const {
        return {"https://api.vorn.ai", " sk-claudekey ", "claude-sonnet-4-5", "claude-opus-4-1", "claude-sonnet-4-5",
                ""};
    }
    std::size_t backups() const {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(paths.app_home / "backups", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
};

TEST_F(ApplyClaudeSettings, FirstSetupRecordsAndWritesThenNothingToDo) {
    vorn::testing::write_file(settings(), R"json({
  "theme": "dark",
  "env": {"ANTHROPIC_API_KEY": "sk-ant-old", "KEEP": "1", "ANTHROPIC_MODEL": {"odd": true},
          "ANTHROPIC_DEFAULT_HAIKU_MODEL": "claude-3-5-haiku"},
  "permissions": {"allow": ["Bash(ls)"]}
})json");
    auto outcome = apply_claude_settings(paths, input());
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->changed);
    EXPECT_FALSE(outcome->rebuilt);
    ASSERT_TRUE(outcome->backup_dir.has_value());
    EXPECT_TRUE(fs::exists(*outcome->backup_dir / "claude-settings.json"));

    EXPECT_EQ(vorn::testing::read_file(record()),
              "{\n  \"schema\": 1,\n  \"file_existed\": true,\n  \"env_existed\": true,\n  \"values\": {\n"
              "    \"ANTHROPIC_API_KEY\": \"sk-ant-old\",\n    \"ANTHROPIC_MODEL\": {\n      \"odd\": true\n    },\n"
              "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"claude-3-5-haiku\"\n  }\n}");
    // A removed entry's place is taken by the last member (the API key's by the token, the
    // empty haiku tier's by the sonnet tier); replaced values keep their place.
    EXPECT_EQ(vorn::testing::read_file(settings()),
              "{\n  \"theme\": \"dark\",\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-claudekey\",\n"
              "    \"KEEP\": \"1\",\n    \"ANTHROPIC_MODEL\": \"claude-sonnet-4-5\",\n"
              "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"claude-sonnet-4-5\",\n"
              "    \"ANTHROPIC_BASE_URL\": \"https://api.vorn.ai\",\n"
              "    \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"claude-opus-4-1\"\n  },\n"
              "  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n    ]\n  }\n}\n");

    auto again = apply_claude_settings(paths, input());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(backups(), 1u);
    EXPECT_TRUE(visit_claude_baseline(paths.app_home)->values.contains("ANTHROPIC_API_KEY"));
}

TEST_F(ApplyClaudeSettings, RecordFollowsWhereTheFilePoints) {
    vorn::testing::write_file(settings(), R"({"env": {"ANTHROPIC_BASE_URL": "https://API.vorn.ai/v1/", "X": 1}})");
    // Already pointing here without a record: an empty record.
    ASSERT_TRUE(apply_claude_settings(paths, input()).has_value());
    auto first = visit_claude_baseline(paths.app_home);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->values.empty());
    EXPECT_TRUE(first->env_existed);

    // With a record in place it is kept byte for byte.
    vorn::testing::write_file(record(), R"([1, true, false, {"ANTHROPIC_MODEL": "m"}])");
    ASSERT_TRUE(apply_claude_settings(paths, input()).has_value());
    EXPECT_EQ(vorn::testing::read_file(record()), R"([1, true, false, {"ANTHROPIC_MODEL": "m"}])");

    // The user pointed Claude Code elsewhere: that moment's values are recorded.
    vorn::testing::write_file(settings(), R"({"env": {"ANTHROPIC_BASE_URL": "https://other.example"}})");
    ASSERT_TRUE(apply_claude_settings(paths, input()).has_value());
    EXPECT_EQ(visit_claude_baseline(paths.app_home)->values,
              (json::object{{"ANTHROPIC_BASE_URL", "https://other.example"}}));
}

TEST_F(ApplyClaudeSettings, MissingInvalidAndBlankFiles) {
    struct Case {
        const char* label;
        std::optional<std::string> content;
        bool file_existed;
        bool rebuilt;
        bool backup;
    } cases[] = {
        {"missing", std::nullopt, false, false, false},
        {"array", "[]", false, true, true},
        {"text", "hello", false, true, true},
        {"blank", " \n", true, false, true},
    };
    for (const auto& c : cases) {
        vorn::testing::TempDir run;
        const service::LauncherPaths p{run / "app", run / "codex", run / "claude", true};
        if (c.content) vorn::testing::write_file(p.claude_home / "settings.json", *c.content);
        auto outcome = apply_claude_settings(p, input());
        ASSERT_TRUE(outcome.has_value()) << c.label << ": " << outcome.error();
        EXPECT_EQ(outcome->rebuilt, c.rebuilt) << c.label;
        EXPECT_EQ(outcome->backup_dir.has_value(), c.backup) << c.label;
        auto recorded = visit_claude_baseline(p.app_home);
        ASSERT_TRUE(recorded.has_value()) << c.label;
        EXPECT_EQ(recorded->file_existed, c.file_existed) << c.label;
        EXPECT_FALSE(recorded->env_existed) << c.label;
        auto written = json::parse(vorn::testing::read_file(p.claude_home / "settings.json"));
        ASSERT_TRUE(written) << c.label;
        EXPECT_EQ(written.parsed->get_object().size(), 1u) << c.label;
    }
}

TEST_F(ApplyClaudeSettings, RefusesBadAddressesAndKeys) {
    struct Case {
        const char* base_url;
        const char* key;
        bool ok;
    } cases[] = {
        {"https://api.vorn.ai", "k", true},
        {"http://127.0.0.1:8080", "k", true},
        {"http://localhost", "k", true},
        {"http://example.com", "k", false},
        {"http://127.0.0.2", "k", false},
        {"ftp://api.vorn.ai", "k", false},
        {"https://api.vorn.ai", "  ", false},
        // Good local forms, and look-alikes whose key would go to another host.
        {"http://localhost:8080/", "k", true},
        {"http://[::1]:8080", "k", true},
        {"http://127.0.0.1.evil.com/", "k", false},
        {"http://localhost.example/", "k", false},
        {"http://localhost@evil.com/", "k", false},
        {"http://127.0.0.1:1@evil.com/", "k", false},
        {"http://localhost:@evil.com/", "k", false},
        {"https://user@api.vorn.ai", "k", false},
        {"https://", "k", false},
    };
    for (const auto& c : cases) {
        auto in = input();
        in.base_url = c.base_url;
        in.key = c.key;
        auto outcome = apply_claude_settings(paths, in);
        EXPECT_EQ(outcome.has_value(), c.ok) << c.base_url;
        if (!c.ok) {
            EXPECT_EQ(outcome.error(), AppError::make("invalid_input", "地址或密钥无效。")) << c.base_url;
        }
    }
}

TEST(VisitClaudeBaseline, NeedsAllFourFields) {
    const char* bad[] = {"{}", R"({"schema": 2, "file_existed": true, "env_existed": true, "values": {}})",
                         R"({"schema": 1, "file_existed": true, "values": {}})",
                         R"({"schema": 1, "file_existed": 1, "env_existed": true, "values": {}})",
                         R"([1, true, true])", "nope"};
    for (const char* text : bad) {
        vorn::testing::TempDir dir;
        vorn::testing::write_file(dir / "claude-baseline.json", text);
        EXPECT_FALSE(visit_claude_baseline(dir.path()).has_value()) << text;
    }
    vorn::testing::TempDir dir;
    vorn::testing::write_file(dir / "claude-baseline.json",
                              R"({"values": {"A": 1}, "extra": 0, "env_existed": false, "schema": 1, "file_existed": true})");
    auto ok = visit_claude_baseline(dir.path());
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->file_existed);
    EXPECT_FALSE(ok->env_existed);
}

TEST(FindClaudeCli, SandboxAndProfileCandidates) {
    vorn::testing::TempDir dir;
    struct Folders final : service::KnownFolders {
        fs::path home;
        std::optional<fs::path> local_app_data() const override { return std::nullopt; }
        std::optional<fs::path> profile() const override { return home; }
        std::optional<fs::path> temp() const override { return std::nullopt; }
    } folders;
    folders.home = dir / "profile";
    service::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "APPDATA") return (dir / "roaming").string();
        return std::nullopt;
    };
    service::LauncherPaths sandbox{dir / "sandbox" / "app", dir / "c", dir / "d", true};
    EXPECT_EQ(find_claude_cli(sandbox, env, folders), std::nullopt);
    vorn::testing::write_file(dir / "sandbox" / "claude-cli", "");
    EXPECT_EQ(find_claude_cli(sandbox, env, folders), dir / "sandbox" / "claude-cli");

    service::LauncherPaths real{dir / "app", dir / "c", dir / "d", false};
    EXPECT_EQ(find_claude_cli(real, env, folders), std::nullopt);
    vorn::testing::write_file(dir / "profile" / ".bun" / "bin" / "claude.exe", "");
    EXPECT_EQ(find_claude_cli(real, env, folders), dir / "profile" / ".bun" / "bin" / "claude.exe");
    vorn::testing::write_file(dir / "roaming" / "npm" / "claude.cmd", "");
    EXPECT_EQ(find_claude_cli(real, env, folders), dir / "roaming" / "npm" / "claude.cmd");
    vorn::testing::write_file(dir / "profile" / ".local" / "bin" / "claude.exe", "");
    EXPECT_EQ(find_claude_cli(real, env, folders), dir / "profile" / ".local" / "bin" / "claude.exe");
}

}  // namespace
}  // namespace vorn::provision
