#include "command_fixture.hpp"

#include "vorn_api/client_token.hpp"
#include "service/launcher_state.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using testing::token_listing;
using testing::token_record;
using Kind = CommandReply::Kind;

// A web service on which the user has the group "default" and no client key yet.
void serve_provisioning(CommandFixture& f) {
    f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(json::object{{"default", json::object{{"desc", "默认"}}}}));
    // The first token list is empty, so a key is created. The second list returns it as id 44, and
    // POST /api/token/44/key then reveals it.
    f.fake.on("GET", "/api/token/", std::vector<FakeReply>{token_listing({}), token_listing({token_record(44, provision::kClientTokenName)})});
    f.fake.on("POST", "/api/token/", FakeReply::ok(nullptr));
    f.fake.on("POST", "/api/token/44/key", FakeReply::ok(json::object{{"key", "sk-fresh0123456789"}}));
    f.fake.on("GET", "/v1/models",
              FakeReply::json(200, json::object{{"data", json::array{json::object{{"id", "claude-sonnet-4-5"}},
                                                                     json::object{{"id", "gpt-5"}}}}}));
}

// Builds the one_click argument object with chinese set to true; effort defaults to xhigh.
json::object input(std::string_view model, std::string_view effort = "xhigh") {
    return {{"input", json::object{{"group", "default"}, {"model", model}, {"effort", effort}, {"chinese", true}}}};
}

// "step state" words of the provisioning events, in order.
std::vector<std::string> steps(const CommandFixture& f) {
    std::vector<std::string> out;
    for (const auto& e : f.framework->events("provision-progress")) {
        out.push_back(std::string(e.at("step").as_string()) + " " + std::string(e.at("state").as_string()));
    }
    return out;
}

std::string config_text(const CommandFixture& f) {
    std::ifstream in(f.dir / "codex-home" / "config.toml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

service::LauncherState saved_state(const CommandFixture& f) {
    std::ifstream in(f.dir / "app-home" / "state.json");
    std::stringstream s;
    s << in.rdbuf();
    auto parsed = service::parse_launcher_state(s.str());
    if (!parsed) ADD_FAILURE() << "state.json does not parse: " << s.str();
    return parsed.value_or(service::LauncherState{});
}

using Steps = std::vector<std::string>;
// A full success: each of the three steps goes from doing to done.
const Steps kAllDone = {"key doing", "key done", "verify doing", "verify done", "config doing", "config done"};

TEST(OneClick, ClaudeModelGoesThroughTheBridge) {
    CommandFixture f;
    f.sign_in();
    serve_provisioning(f);
    auto reply = f.call("one_click", input("claude-sonnet-4-5"));
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    // createdKey is true because the first listing held no client key. backupDir is null because
    // there was no config to back up.
    EXPECT_EQ(json::write_compact(reply.value), R"({"createdKey":true,"backupDir":null,"viaBridge":true})");
    EXPECT_EQ(steps(f), kAllDone);
    auto events = f.framework->events("provision-progress");
    EXPECT_EQ(json::write_compact(events[0]), R"({"step":"key","state":"doing","note":null})");
    EXPECT_EQ(events[1].at("note"), "已创建");
    // The verify step's note is the elapsed check time, ending in " ms".
    EXPECT_TRUE(std::string_view(events[3].at("note").as_string()).ends_with(" ms"));
    EXPECT_EQ(events[5].at("note"), "已写入");

    std::string config = config_text(f);
    EXPECT_NE(config.find("http://127.0.0.1:"), std::string::npos) << config;
    EXPECT_NE(config.find("claude-sonnet-4-5"), std::string::npos);
    // The bridge config gets effort high even though xhigh was chosen, while the saved applied
    // record below keeps xhigh.
    EXPECT_NE(config.find("\"high\""), std::string::npos) << config;  // xhigh is for OpenAI models only
    EXPECT_EQ(config.find("xhigh"), std::string::npos) << config;
    // A bridge config wants the tray; the direct config in the next test does not.
    EXPECT_EQ(f.framework->tray_wanted(), true);

    auto state = saved_state(f);
    ASSERT_TRUE(state.applied.has_value());
    EXPECT_EQ(state.applied->model, "claude-sonnet-4-5");
    EXPECT_EQ(state.applied->effort, service::Effort::xhigh);  // as chosen
    EXPECT_EQ(state.applied->token_id, 44);
    // The model preference is saved under a key made from the origin and user 42.
    EXPECT_EQ(state.prefs.at(service::prefs_key(f.service->origin, 42)).model, "claude-sonnet-4-5");
    EXPECT_TRUE(state.config_changed_at.has_value());
    auto snapshot = f.framework->events("state-changed").back();
    EXPECT_EQ(snapshot.at("config").at("viaBridge"), true);
    EXPECT_EQ(f.log_text().find("失败"), std::string::npos) << f.log_text();
}

TEST(OneClick, NativeModelTalksToTheServiceDirectlyAndASecondRunChangesNothing) {
    CommandFixture f;
    f.sign_in();
    serve_provisioning(f);
    auto first = f.call("one_click", input("gpt-5"));
    ASSERT_EQ(first.kind, Kind::ok) << json::write_compact(first.value);
    EXPECT_EQ(first.value.at("viaBridge"), false);
    std::string config = config_text(f);
    EXPECT_NE(config.find(f.service->origin + "/v1"), std::string::npos) << config;
    EXPECT_NE(config.find("xhigh"), std::string::npos) << config;
    EXPECT_EQ(f.framework->tray_wanted(), false);
    // changed_at is captured so the second run can be shown not to rewrite the config.
    auto changed_at = saved_state(f).config_changed_at;

    f.framework->clear();
    auto second = f.call("one_click", input("gpt-5"));
    ASSERT_EQ(second.kind, Kind::ok) << json::write_compact(second.value);
    EXPECT_EQ(json::write_compact(second.value), R"({"createdKey":false,"backupDir":null,"viaBridge":false})");
    auto events = f.framework->events("provision-progress");
    // The second run reuses the key and leaves the config alone (note "无需改动"), so
    // config_changed_at does not move.
    EXPECT_EQ(events[1].at("note"), "已复用");
    EXPECT_EQ(events[5].at("note"), "无需改动");
    EXPECT_EQ(saved_state(f).config_changed_at, changed_at);
}

TEST(OneClick, FailuresSendTheirStepsASnapshotAndOneLogLine) {
    struct Case {
        const char* name;
        std::function<void(CommandFixture&)> setup;
        json::object args;
        Steps steps;
        json::value error;
    };
    // Each case fails at a different point: signed out before any step, an unknown group at the
    // key step, and a model the group lacks at the verify step.
    std::vector<Case> cases = {
        {"signed out", [](CommandFixture&) {}, input("gpt-5"), {}, error_of("need_login", "请先登录。")},
        {"group gone",
         [](CommandFixture& f) {
             f.sign_in();
             serve_provisioning(f);
             f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(json::object{{"vip", json::object{}}}));
         },
         input("gpt-5"), {"key doing", "key fail"}, error_of("not_found", "所选分组当前不可用，请重新选择。")},
        {"model not offered",
         [](CommandFixture& f) {
             f.sign_in();
             serve_provisioning(f);
         },
         input("gpt-9"), {"key doing", "key done", "verify doing", "verify fail"},
         error_of("model_unavailable", "所选分组不包含模型 gpt-9，请更换模型或分组。")},
    };
    for (auto& c : cases) {
        CommandFixture f;
        c.setup(f);
        auto reply = f.call("one_click", c.args);
        ASSERT_EQ(reply.kind, Kind::error) << c.name << json::write_compact(reply.value);
        EXPECT_EQ(reply.value, c.error) << c.name;
        EXPECT_EQ(steps(f), c.steps) << c.name;
        // Every failure still sends exactly one snapshot.
        EXPECT_EQ(f.framework->events("state-changed").size(), 1u) << c.name;
        const auto& e = c.error.as_object();
        EXPECT_TRUE(f.log_text().ends_with(std::string("一键配置 失败 [") + std::string(e.at("code").as_string()) +
                                           "] " + std::string(e.at("message").as_string()) + "\n"))
            << c.name << f.log_text();
        if (!steps(f).empty()) {
            // The failing step's last note carries the same message as the error reply.
            EXPECT_EQ(f.framework->events("provision-progress").back().at("note"), e.at("message")) << c.name;
        }
    }
}

TEST(OneClick, UnauthorizedEndsTheSession) {
    CommandFixture f;
    f.sign_in();
    // A 401 on the groups lookup ends the session, and the last snapshot reports logged out.
    f.fake.on("GET", "/api/user/self/groups", FakeReply::text(401, "no"));
    auto reply = f.call("one_click", input("gpt-5"));
    EXPECT_EQ(reply.value.at("code"), "unauthorized");
    EXPECT_EQ(f.framework->events("state-changed").back().at("loggedIn"), false);
}

TEST(OneClick, MalformedInputIsRefusedBeforeTheBody) {
    CommandFixture f;
    // In order, these are refused: an effort outside the accepted set (max), a missing chinese
    // member, a three-item array, a plain string, and no input at all. Nothing is opened or
    // logged.
    for (const char* args : {R"({"input":{"group":"g","model":"m","effort":"max","chinese":true}})",
                             R"({"input":{"group":"g","model":"m","effort":"low"}})",
                             R"({"input":["g","m","low"]})", R"({"input":"g"})", R"({})"}) {
        EXPECT_EQ(f.call_text("one_click", args).kind, Kind::rejected) << args;
    }
    EXPECT_TRUE(f.framework->records().empty());
    EXPECT_EQ(f.log_text(), "");
    // The array form is accepted.
    EXPECT_EQ(f.call_text("one_click", R"({"input":["g","m","low",false]})").value.at("code"), "need_login");
}

TEST(OneClick, ARunThatEndsAfterALogoutKeepsTheSessionCleared) {
    CommandFixture f;
    f.sign_in();
    serve_provisioning(f);
    // The user logs out while the key is being checked.
    bool logged_out = false;
    // before_send runs for each outgoing request. It logs out once, at the moment the models check
    // is sent.
    f.client->before_send = [&](const service::HttpRequest& r) {
        if (!logged_out && r.url.find("/v1/models") != std::string::npos) {
            logged_out = true;
            EXPECT_EQ(f.call("logout").kind, Kind::ok);
        }
    };
    auto reply = f.call("one_click", input("gpt-5"));
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_TRUE(logged_out);
    auto state = saved_state(f);
    // The run still finishes and records applied, but the logout stays in effect: no session user
    // is saved, and both the last snapshot and get_state say logged out.
    EXPECT_TRUE(state.applied.has_value());
    EXPECT_FALSE(state.session_user.has_value());
    EXPECT_EQ(f.framework->events("state-changed").back().at("loggedIn"), false);
    EXPECT_EQ(f.call("get_state").value.at("loggedIn"), false);
}

}  // namespace
}  // namespace vorn::app
