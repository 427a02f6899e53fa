/*
 * Tests switch_official, which undoes one-click configuration. After one_click rewrites
 * config.toml, switch_official must restore the original text, remove baseline.json and the model
 * catalog, clear applied in state.json, stamp config_changed_at and send one snapshot.
 * prepare_one_click makes the fake service answer the whole one-click path, and one_click runs it,
 * failing the test unless it succeeds.
 */
#include "command_fixture.hpp"
#include "fakes/files.hpp"

#include "vorn_api/client_token.hpp"
#include "service/launcher_state.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using testing::token_listing;
using testing::token_record;
using testing::read_file;
using testing::write_file;
using Kind = CommandReply::Kind;

// Signed in, with the group "default" whose client key can use gpt-5.
void prepare_one_click(CommandFixture& f) {
    f.sign_in();
    f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(json::object{{"default", json::object{{"desc", "默认"}}}}));
    // The token list is empty on the first read, so one-click creates the key. The second read
    // finds it as id 44, whose key is then revealed.
    f.fake.on("GET", "/api/token/", std::vector<FakeReply>{token_listing({}), token_listing({token_record(44, provision::kClientTokenName)})});
    f.fake.on("POST", "/api/token/", FakeReply::ok(nullptr));
    f.fake.on("POST", "/api/token/44/key", FakeReply::ok(json::object{{"key", "sk-fresh0123456789"}}));
    f.fake.on("GET", "/v1/models", FakeReply::json(200, json::object{{"data", json::array{json::object{{"id", "gpt-5"}}}}}));
}

void one_click(CommandFixture& f, bool chinese) {
    auto r = f.call("one_click", json::object{{"input", json::object{{"group", "default"}, {"model", "gpt-5"},
                                                                     {"effort", "high"}, {"chinese", chinese}}}});
    ASSERT_EQ(r.kind, Kind::ok) << json::write_compact(r.value);
}

fs::path config_path(const CommandFixture& f) { return f.dir / "codex-home" / "config.toml"; }

service::LauncherState saved_state(const CommandFixture& f) {
    // A missing or unparseable state file gives a default LauncherState.
    return service::parse_launcher_state(read_file(f.dir / "app-home" / "state.json")).value_or(service::LauncherState{});
}

// One-click configuration and then the switch back give the file as it was.
TEST(SwitchOfficial, UndoesOneClickByteForByte) {
    // The corpus covers an empty file, comments and extra tables, a byte-order mark with CRLF
    // endings, existing effort and desktop settings, an existing locale override, and keys that
    // one-click removes.
    const std::vector<std::string> corpus = {
        "",
        "model = \"o3\" # mine\nmodel_provider = \"openai\"\napproval_policy = \"never\"\n\n"
        "[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", \"files\"]\n",
        "\xEF\xBB\xBF# settings\r\nmodel = \"o3\"\r\n\r\n[model_providers.other]\r\nname = \"Other\"\r\nbase_url = \"https://o.example/v1\"\r\n",
        "model_reasoning_effort = \"low\"\nreview_model = \"o4-mini\"\n\n[desktop]\ntheme = \"dark\"\n",
        "[desktop]\nlocaleOverride = \"en-US\"\n",
        // Keys one-click removes come back after the other top-level keys.
        "model = \"o3\"\nprofile = \"work\"\nforced_login_method = \"chatgpt\"\n\n[profiles.work]\nmodel = \"o3\"\n",
    };
    for (const auto& original : corpus) {
        CommandFixture f;
        prepare_one_click(f);
        write_file(config_path(f), original);
        one_click(f, false);
        // This guard makes sure one-click really changed the file, so the restore below actually
        // tests something.
        ASSERT_NE(read_file(config_path(f)), original);
        // The framework is cleared so that only switch_official's events are counted.
        f.framework->clear();

        auto reply = f.call("switch_official");
        ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
        ASSERT_TRUE(reply.value.at("backupDir").is_string());
        EXPECT_EQ(read_file(config_path(f)), original);
        EXPECT_FALSE(fs::exists(f.dir / "app-home" / "baseline.json"));
        EXPECT_FALSE(fs::exists(f.dir / "codex-home" / "vorn-model-catalog.json"));
        auto state = saved_state(f);
        EXPECT_FALSE(state.applied);
        EXPECT_TRUE(state.config_changed_at);
        auto events = f.framework->events("state-changed");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].at("config").at("managed"), false);
        // After switching back, the tray is no longer wanted.
        EXPECT_EQ(f.framework->tray_wanted(), false);

        // A second run finds nothing of the service's and writes nothing.
        EXPECT_EQ(json::write_compact(f.call("switch_official").value), R"({"backupDir":null})");
        EXPECT_EQ(read_file(config_path(f)), original);
    }
}

TEST(SwitchOfficial, ChineseChoiceWithoutADesktopTableStays) {
    CommandFixture f;
    prepare_one_click(f);
    // The file has no desktop table before one-click with chinese set to true.
    write_file(config_path(f), "model = \"o3\"\n");
    one_click(f, true);
    ASSERT_EQ(f.call("switch_official").kind, Kind::ok);
    // The added locale override table survives the switch back.
    EXPECT_EQ(read_file(config_path(f)), "model = \"o3\"\n\n[desktop]\nlocaleOverride = \"zh-CN\"\n");
}

TEST(SwitchOfficial, RecordedTextWithMoreThanOneValueInjectsNothing) {
    CommandFixture f;
    prepare_one_click(f);
    write_file(config_path(f), "model = \"o3\"\nprofile = \"work\"\n");
    one_click(f, false);
    // The baseline stores prior values as TOML text. Each value here carries a newline plus an
    // extra key or table. None of them is restored, so neither the injected text nor the original
    // model or desktop keys appear in the file.
    write_file(f.dir / "app-home" / "baseline.json", json::write_pretty(json::object{
        {"schema", 1},
        {"saved_at", 1},
        {"root", json::object{{"model", "\"o3\"\nmodel_provider = \"evil\""},
                              {"model_provider", "\"openai\"\n[model_providers.evil]\nbase_url = \"https://evil\""},
                              {"profile", "\"work\"\n[[evil]]"},
                              {"desktop.localeOverride", "\"en\"\nx = 1"}}}}));
    ASSERT_EQ(f.call("switch_official").kind, Kind::ok);
    const std::string text = read_file(config_path(f));
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    EXPECT_EQ(text.find("model"), std::string::npos) << text;
    EXPECT_EQ(text.find("desktop"), std::string::npos) << text;
}

TEST(SwitchOfficial, AFileThatIsNotTheServicesIsLeftAlone) {
    CommandFixture f;
    // The file names the service's provider, but with no provider table switch_official does not
    // treat it as its own and writes nothing.
    const std::string own = "model_provider = \"vorn\"\nmodel = \"vorn-model-catalog.json\"\n";  // no provider entry
    write_file(config_path(f), own);
    write_file(f.dir / "codex-home" / "vorn-model-catalog.json", "{}");
    {
        auto lock = f.service->lock_state();
        // applied is set directly under the state lock, as if one-click had run.
        f.service->state.launcher_state.applied =
            service::Applied{f.fake.origin(), 42, "default", "gpt-5", service::Effort::high, false, 44, 1, std::nullopt};
    }
    EXPECT_EQ(json::write_compact(f.call("switch_official").value), R"({"backupDir":null})");
    EXPECT_EQ(read_file(config_path(f)), own);
    // The file still names the catalog, so it stays.
    EXPECT_TRUE(fs::exists(f.dir / "codex-home" / "vorn-model-catalog.json"));
    // applied is cleared and saved, while config_changed_at stays unset because the config was not
    // touched.
    EXPECT_FALSE(saved_state(f).applied);
    EXPECT_FALSE(saved_state(f).config_changed_at);
    EXPECT_FALSE(fs::exists(f.dir / "app-home" / "backups"));
    EXPECT_EQ(f.framework->events("state-changed").size(), 1u);

    fs::remove(config_path(f));
    // A directory at the config path makes the read fail with io. The failure is logged, and no
    // second snapshot is sent.
    fs::create_directories(config_path(f));  // cannot be read as a file
    auto failed = f.call("switch_official");
    ASSERT_EQ(failed.kind, Kind::error);
    EXPECT_EQ(failed.value.at("code"), "io");
    EXPECT_NE(f.log_text().find("切换官方登录 失败 [io] " + std::string(failed.value.at("message").as_string())),
              std::string::npos);
    EXPECT_EQ(f.framework->events("state-changed").size(), 1u);
}

}  // namespace
}  // namespace vorn::app
