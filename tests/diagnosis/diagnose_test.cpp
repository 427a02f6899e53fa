// The setup diagnosis against the fake web service, a fake bridge and a
// scratch Codex home.
#include "diagnosis/diagnose.hpp"

#include "fakes/manual_clock.hpp"
#include "fakes/clock_advancing_client.hpp"
#include "fakes/fake_codex_platform.hpp"
#include "fakes/fake_web_service.hpp"
#include "fakes/files.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "service/service.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace vorn::diagnosis {
namespace {

using testing::ClockAdvancingClient;
using testing::FakeReply;
using testing::FakeWebService;

// These expected items are shared across tests. Each one is key, title, status and detail, the
// same order the JSON output uses.
const DiagnoseItem kLoggedOut{"login", "登录状态", "warn", "未登录"};
const DiagnoseItem kLoggedIn{"login", "登录状态", "ok", "已登录"};
const DiagnoseItem kNoCodex{"codex", "Codex 桌面版", "fail", "未找到。请先安装，或在“安装与更新”中手动选择位置"};
const DiagnoseItem kCodex{"codex", "Codex 桌面版", "ok", "已安装"};
const DiagnoseItem kNotConfigured{"config", "Codex 配置", "warn", "尚未配置，请执行一键配置"};
const DiagnoseItem kNoKey{"key", "密钥和模型", "skip", "完成配置后检查"};

// site_ok builds the expected site item for a latency in milliseconds; the helpers below change
// only the status and the detail.
DiagnoseItem site_ok(int ms) { return {"site", "连接网站", "ok", "正常（" + std::to_string(ms) + " ms）"}; }
DiagnoseItem balance(std::string status, std::string detail) { return {"balance", "账户余额", std::move(status), std::move(detail)}; }
DiagnoseItem config(std::string status, std::string detail) { return {"config", "Codex 配置", std::move(status), std::move(detail)}; }
DiagnoseItem key(std::string status, std::string detail) { return {"key", "密钥和模型", std::move(status), std::move(detail)}; }

struct DiagnosisFixture {
    FakeWebService web;
    testing::TempDir tmp;
    // The clock starts at 1,700,000,000,000 ms.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000, 9'000'000);
    // Each request through this client moves the clock forward by step_ms, so the measured site
    // latency equals step_ms.
    std::shared_ptr<ClockAdvancingClient> client =
        std::make_shared<ClockAdvancingClient>(service::make_system_http_client(service::api_client_options()), clock);
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<service::Service> service = std::make_shared<service::Service>();

    DiagnosisFixture() {
        client->step_ms = 120;  // each check appears to take a little time
        service->origin = web.origin();
        service->user_agent = "VornCodexLauncher/9.9.9";
        service->api_client = client;
        service->clock = clock;
        service->secret_store = store;
        service->paths = {tmp / "app", tmp / "codex", tmp / "claude", true};
        service->codex_platform = std::make_shared<testing::FakeCodexPlatform>();
        // The desktop app is looked for in tmp/CodexApp, so install_codex decides whether it is
        // found.
        service->isolate_codex = std::vector<std::filesystem::path>{tmp / "CodexApp"};
        web.on("GET", "/api/status", FakeReply::ok(json::object{{"quota_per_unit", 500000}}));
        // The default account quota of 1,250,000, at 500,000 per unit, shows as $2.50.
        web.on("GET", "/api/user/self", FakeReply::ok(json::object{{"id", 42}, {"username", "u"}, {"quota", 1'250'000}}));
        // The default model list holds two models, so a key check passes for either of them.
        web.on("GET", "/v1/models", FakeReply::json(200, json::object{{"data", json::array{json::object{{"id", "gpt-5"}},
                                                                                           json::object{{"id", "claude-sonnet-4-5"}}}}}));
    }
    // Signing in only sets a session with a cookie and user id 42 on the state; no login request
    // is made.
    void sign_in() { service->state.session = service::Session{"c00kie", 42}; }
    // Writes the two files that make the app count as installed.
    void install_codex() {
        testing::write_file(tmp / "CodexApp" / "resources" / "app.asar", "asar");
        testing::write_file(tmp / "CodexApp" / "ChatGPT.exe", "MZ");
    }
    // Writes a config.toml that selects the vorn provider with the given base URL and bearer
    // token. An empty model leaves out the model line, and the provider is named in the config
    // detail.
    void write_config(std::string_view model, std::string_view base_url, std::string_view token = "sk-abc123") {
        std::string text = "model_provider = \"vorn\"\n";
        if (!model.empty()) text += "model = \"" + std::string(model) + "\"\n";
        text += "\n[model_providers.vorn]\nname = \"vorn\"\nbase_url = \"" + std::string(base_url) +
                "\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"" + std::string(token) + "\"\n";
        testing::write_file(tmp / "codex" / "config.toml", text);
    }
    // Points the provider straight at the fake web service's /v1.
    void configure_direct(std::string_view model = "gpt-5") { write_config(model, web.origin() + "/v1"); }
    std::vector<DiagnoseItem> run() { return run_diagnostics(*service); }
};

TEST(Diagnosis, AllGoodDirect) {
    DiagnosisFixture f;
    f.sign_in();
    f.install_codex();
    f.configure_direct();
    // When signed in, the items come in this order: site, login, balance, app, config, key.
    EXPECT_EQ(f.run(), (std::vector<DiagnoseItem>{site_ok(120), kLoggedIn, balance("ok", "$2.50"), kCodex,
                                                  config("ok", "已配置（模型 gpt-5）"), key("ok", "密钥有效，gpt-5 可用")}));
    const auto probe = f.web.requests_to("/v1/models").at(0);
    // The key check sends the token from config.toml as a bearer token.
    EXPECT_EQ(*probe.header("authorization"), "Bearer sk-abc123");
    // Running the diagnosis leaves the session in place.
    EXPECT_TRUE(f.service->state.session.has_value());
}

TEST(Diagnosis, AllGoodThroughARunningBridge) {
    DiagnosisFixture f;
    FakeWebService bridge;
    // The bridge is recognised by its name in the /vorn/bridge reply.
    bridge.on("GET", "/vorn/bridge", FakeReply::json(200, json::object{{"name", "vorn-bridge"}, {"version", "1.0.0"}}));
    f.sign_in();
    f.install_codex();
    f.write_config("claude-sonnet-4-5", bridge.origin() + "/v1");
    const auto items = f.run();
    // There are six items, as in the direct case; only the config detail adds that the local
    // bridge is running.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[4], config("ok", "已配置（模型 claude-sonnet-4-5，本机转换运行中）"));
    // The key is still checked against the web service's model list, which holds this model.
    EXPECT_EQ(items[5], key("ok", "密钥有效，claude-sonnet-4-5 可用"));
}

TEST(Diagnosis, BridgeNamedButNotAnswering) {
    struct Case {
        const char* what;
        std::optional<FakeReply> reply;  // none: nothing listens
    } cases[] = {
        {"nothing listening", std::nullopt},
        {"another program", FakeReply::json(200, json::object{{"name", "something-else"}})},
        {"not an object", FakeReply::json(200, json::array{json::object{{"name", "vorn-bridge"}}})},
        {"not json", FakeReply::text(200, "vorn-bridge")},
    };
    // Each case gets a fresh fixture and bridge, so no state carries over between cases.
    for (const auto& c : cases) {
        DiagnosisFixture f;
        FakeWebService bridge;
        if (c.reply) bridge.on("GET", "/vorn/bridge", *c.reply);
        else bridge.stop();
        f.install_codex();
        f.write_config("claude-sonnet-4-5", "http://127.0.0.1:" + std::to_string(bridge.port()) + "/v1");
        const auto items = f.run();
        // Not signed in means no balance item, so there are five items with config at index 3.
        ASSERT_EQ(items.size(), 5u) << c.what;
        EXPECT_EQ(items[3], config("fail", "本机转换服务未运行，请重新打开 Vorn。")) << c.what;
        // A bridge that is not answering fails only the config item; the key still checks out.
        EXPECT_EQ(items[4], key("ok", "密钥有效，claude-sonnet-4-5 可用")) << c.what;
    }
}

TEST(Diagnosis, LoggedOutWithoutCodexNorConfiguration) {
    DiagnosisFixture f;
    EXPECT_EQ(f.run(), (std::vector<DiagnoseItem>{site_ok(120), kLoggedOut, kNoCodex, kNotConfigured, kNoKey}));
    // When logged out, neither the user nor the key is probed at all.
    EXPECT_TRUE(f.web.requests_to("/api/user/self").empty());
    EXPECT_TRUE(f.web.requests_to("/v1/models").empty());
}

TEST(Diagnosis, ConfiguredForAnotherProvider) {
    DiagnosisFixture f;
    f.install_codex();
    // A config for another provider counts as not configured, so the key check is skipped.
    testing::write_file(f.tmp / "codex" / "config.toml", "model = \"o3\"\nmodel_provider = \"openai\"\n");
    EXPECT_EQ(f.run(), (std::vector<DiagnoseItem>{site_ok(120), kLoggedOut, kCodex, kNotConfigured, kNoKey}));
}

TEST(Diagnosis, KeyProbeOutcomes) {
    // A 401 means the key no longer works. A 403 means no access to the group, unless its error
    // code is insufficient_user_quota, which means no balance. A 429 means rate limiting. A 200
    // list without the configured model means the group does not include it.
    struct Case {
        const char* what;
        FakeReply reply;
        DiagnoseItem want;
    } cases[] = {
        {"refused key", FakeReply::json(401, json::object{{"error", json::object{{"message", "invalid"}}}}),
         key("fail", "这个密钥已经不能用了（可能被删除、停用或过期）。 重新执行一键配置即可修复。")},
        {"forbidden group", FakeReply::json(403, json::object{{"error", json::object{{"code", "other"}}}}),
         key("fail", "这个密钥没有权限使用所选分组。 重新执行一键配置即可修复。")},
        {"no balance", FakeReply::json(403, json::object{{"error", json::object{{"code", "insufficient_user_quota"}}}}),
         key("fail", "账户余额不足，请先充值。")},
        {"rate limited", FakeReply::json(429, json::object{}), key("fail", "操作太频繁了，请过几分钟再试。")},
        {"model not in the group", FakeReply::json(200, json::object{{"data", json::array{json::object{{"id", "o3"}}}}}),
         key("fail", "密钥有效，但当前分组不包含 gpt-5，请重新配置并更换模型")},
    };
    for (const auto& c : cases) {
        DiagnosisFixture f;
        f.web.on("GET", "/v1/models", c.reply);
        f.install_codex();
        f.configure_direct();
        const auto items = f.run();
        // When logged out there are five items, with config at 3 and key at 4.
        ASSERT_EQ(items.size(), 5u) << c.what;
        EXPECT_EQ(items[3], config("ok", "已配置（模型 gpt-5）")) << c.what;
        EXPECT_EQ(items[4], c.want) << c.what;
    }
}

TEST(Diagnosis, SiteUnreachableSkipsLoginAndKey) {
    DiagnosisFixture f;
    f.sign_in();
    f.install_codex();
    f.configure_direct();
    // Stopping the web service makes the site check fail, so login and key are skipped while the
    // local app and config checks still run.
    f.web.stop();
    EXPECT_EQ(f.run(), (std::vector<DiagnoseItem>{{"site", "连接网站", "fail", "连不上服务器，请检查网络或代理设置。"},
                                                  {"login", "登录状态", "skip", "无法连接网站，暂未检查"},
                                                  kCodex,
                                                  config("ok", "已配置（模型 gpt-5）"),
                                                  key("skip", "无法连接网站，暂未检查")}));
}

TEST(Diagnosis, SlowSiteWarnsAboveFifteenHundredMilliseconds) {
    // 1,500 ms is still ok and 1,501 ms warns, so the warning starts strictly above 1,500.
    for (int ms : {1500, 1501}) {
        DiagnosisFixture f;
        f.client->step_ms = ms;
        const auto site = f.run().at(0);
        if (ms == 1500) EXPECT_EQ(site, site_ok(1500));
        else EXPECT_EQ(site, (DiagnoseItem{"site", "连接网站", "warn", "连接较慢（1501 ms）"}));
    }
}

TEST(Diagnosis, RejectedSessionIsReportedButKept) {
    DiagnosisFixture f;
    f.sign_in();
    // A 401 for the user marks login as failed and drops the balance item, yet the session stays
    // and no state.json is written.
    f.web.on("GET", "/api/user/self", FakeReply::json(401, json::object{}));
    const auto items = f.run();
    EXPECT_EQ(items.at(1), (DiagnoseItem{"login", "登录状态", "fail", "登录已失效，请重新登录。"}));
    EXPECT_EQ(items.at(2).key, "codex");  // no balance item
    EXPECT_TRUE(f.service->state.session.has_value());
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "app" / "state.json"));

    // A 500 is a fault on the site, not a lost session, so login only warns.
    f.web.on("GET", "/api/user/self", FakeReply::text(500, "oops"));
    EXPECT_EQ(f.run().at(1), (DiagnoseItem{"login", "登录状态", "warn", "网站暂时出了点问题，请稍后重试。"}));
}

TEST(Diagnosis, BalanceByDisplayType) {
    // A zero or negative balance fails. TOKENS shows the bare quota. A status without
    // quota_per_unit still converts at 500,000 per dollar, so -500,000 gives $-1.00. CNY
    // multiplies dollars by usd_exchange_rate, so 500,000 gives $1, which gives ¥7.00.
    struct Case {
        const char* what;
        json::object site;
        std::int64_t quota;
        DiagnoseItem want;
    } cases[] = {
        {"zero dollars", {{"quota_per_unit", 500000}}, 0, balance("fail", "余额 $0.00，请先充值")},
        {"zero tokens", {{"quota_display_type", "TOKENS"}}, 0, balance("fail", "余额 0，请先充值")},
        {"negative", {}, -500000, balance("fail", "余额 $-1.00，请先充值")},
        {"yuan", {{"quota_display_type", "CNY"}, {"usd_exchange_rate", 7}}, 500000, balance("ok", "¥7.00")},
    };
    for (const auto& c : cases) {
        DiagnosisFixture f;
        f.sign_in();
        f.web.on("GET", "/api/status", FakeReply::ok(c.site));
        f.web.on("GET", "/api/user/self", FakeReply::ok(json::object{{"id", 42}, {"quota", c.quota}}));
        EXPECT_EQ(f.run().at(2), c.want) << c.what;
    }

    DiagnosisFixture f;
    f.sign_in();
    // The two replies are used in turn: the first /api/status read succeeds, the next one gets a
    // 502, and the balance is skipped.
    f.web.on("GET", "/api/status", {FakeReply::ok(json::object{}), FakeReply::text(502, "down")});
    EXPECT_EQ(f.run().at(2), balance("skip", "暂时无法读取"));
}

TEST(Diagnosis, ConfigurationEdgeCases) {
    {
        DiagnosisFixture f;
        // A Claude model pointed straight at the site fails the config check, and the key check
        // fails because the default model list lacks it.
        f.configure_direct("claude-opus-4-1");  // a Claude model without the bridge
        const auto items = f.run();
        EXPECT_EQ(items.at(3), config("fail", "当前模型 claude-opus-4-1 需通过本机转换使用，请重新执行一键配置。"));
        EXPECT_EQ(items.at(4), key("fail", "密钥有效，但当前分组不包含 claude-opus-4-1，请重新配置并更换模型"));
    }
    {
        DiagnosisFixture f;
        // With no model line, the model shows as empty in both details.
        f.configure_direct("");  // no model
        const auto items = f.run();
        EXPECT_EQ(items.at(3), config("ok", "已配置（模型 ）"));
        EXPECT_EQ(items.at(4), key("fail", "密钥有效，但当前分组不包含 ，请重新配置并更换模型"));
    }
    {
        DiagnosisFixture f;
        // TOML that cannot be parsed fails with the fixed message followed by the parser's detail,
        // and the key check falls back to not configured.
        testing::write_file(f.tmp / "codex" / "config.toml", "model = \"gpt-5\"\n[broken\n");
        const auto items = f.run();
        ASSERT_EQ(items.at(3).status, "fail");
        EXPECT_TRUE(items.at(3).detail.starts_with("配置文件无法读取，执行一键配置可自动修复。")) << items.at(3).detail;
        EXPECT_GT(items.at(3).detail.size(), std::string("配置文件无法读取，执行一键配置可自动修复。").size());
        EXPECT_EQ(items.at(4), kNoKey);
    }
    {
        DiagnosisFixture f;
        // A 0xff byte is not valid UTF-8, so it gets its own encoding message.
        testing::write_file(f.tmp / "codex" / "config.toml", "model = \"\xff\"\n");
        const auto items = f.run();
        EXPECT_EQ(items.at(3), config("fail", "配置文件无法读取，执行一键配置可自动修复。文件的编码不对（不是 UTF-8），Codex 读不了它。"));
        EXPECT_EQ(items.at(4), kNoKey);
    }
}

TEST(Diagnosis, ItemsAsJson) {
    // Items are written as an array of objects with key, title, status and detail, in that order.
    EXPECT_EQ(json::write_compact(diagnose_items_to_json({kLoggedOut})),
              R"([{"key":"login","title":"登录状态","status":"warn","detail":"未登录"}])");
}

}  // namespace
}  // namespace vorn::diagnosis
