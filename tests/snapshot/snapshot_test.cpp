/*
 * Checks the JSON state snapshot that a Service reports to its front, and the helpers that feed
 * it: quota money text, email masking and non-finite balances. The fixture opens a service over a
 * temporary folder with a fake secret store, fake HTTP clients and a fake Codex platform. Tests
 * then write state under the service's lock, drop files such as config.toml, and compare the JSON.
 * json() first rewrites the temporary folder as "<T>" and Windows separators as "/". The goldens
 * are exact strings, so any change in field order, spelling or null handling in
 * state_snapshot_json makes them fail.
 */
#include "snapshot/snapshot.hpp"

#include "service/service.hpp"
#include "service/site_status.hpp"

#include "fakes/comma_locale.hpp"
#include "fakes/fake_codex_platform.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vorn::service {
namespace {
namespace fs = std::filesystem;

// Creates any missing parent folders first, then writes in binary mode so Windows adds no newline
// translation. The stream is a temporary, so the file is closed by the end of the statement.
void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Searches again from the start after each replacement, so value must not contain mark.
std::string replaced(std::string text, std::string_view mark, std::string_view value) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

// The key ends in "1234", which the snapshot shows as keyHint "sk-…1234". Effort high and the
// zh-CN override appear as effort "high" and chinese true in the config section.
std::string config_toml(std::string_view base_url, std::string_view model) {
    return "model = \"" + std::string(model) + "\"\nmodel_provider = \"vorn\"\nmodel_reasoning_effort = \"high\"\n"
           "[model_providers.vorn]\nbase_url = \"" + std::string(base_url) +
           "\"\nexperimental_bearer_token = \"sk-abcdefgh1234\"\n[desktop]\nlocaleOverride = \"zh-CN\"\n";
}

// Each test gets its own temporary folder and a freshly opened service, so state written by one
// test never reaches another.
class Snapshot : public ::testing::Test {
protected:
    testing::TempDir tmp;
    std::shared_ptr<testing::FakeCodexPlatform> platform = std::make_shared<testing::FakeCodexPlatform>();
    std::shared_ptr<Service> service;
    // Also used as the prefs key and inside the Applied and SessionUser records, so sign_in's
    // records belong to this service.
    const std::string origin = "http://127.0.0.1:3000";
    // Under a user named in Chinese, as many of them are.
    const fs::path codex_folder = tmp / fs::path(u8"张三") / "Codex";

    // value() throws if the service fails to open, which fails the test before any snapshot is
    // taken. isolate_codex limits Codex discovery to codex_folder.
    void SetUp() override {
        ServiceConfig c;
        c.origin = origin;
        c.version = "1.0.0";
        c.paths = LauncherPaths{tmp / "app", tmp / "codex", tmp / "claude", true};
        c.secret_store = std::make_shared<testing::MemorySecretStore>();
        c.api_client = std::make_shared<testing::FakeHttpClient>();
        c.download_client = std::make_shared<testing::FakeHttpClient>();
        c.codex_platform = platform;
        c.isolate_codex = std::vector<fs::path>{codex_folder};
        service = open_service(std::move(c)).value();
    }

    // Paths as the goldens write them: the temporary folder as "<T>", and "/"
    // between names where JSON shows Windows' separator as "\\".
    std::string json() {
        // Quoting and then stripping the outer quotes gives the folder as it is escaped inside
        // JSON (backslashes doubled on Windows), so the replacement matches the snapshot text.
        const std::string folder = json::quoted(util::path_to_utf8(tmp.path()));
        std::string text =
            replaced(state_snapshot_json(status_snapshot(*service)), folder.substr(1, folder.size() - 2), "<T>");
        // After the folder is replaced, the only doubled backslashes left are path separators.
        // Elsewhere the separators are already "/".
        return fs::path::preferred_separator == '\\' ? replaced(std::move(text), "\\\\", "/") : text;
    }
    std::string config_json() {
        const std::string all = json();
        // Cuts by position: begin + 9 skips the nine characters of "config":, and the cut ends
        // before ,"line":. This relies on line coming right after config in the output.
        const auto begin = all.find("\"config\":");
        return all.substr(begin + 9, all.find(",\"line\":") - begin - 9);
    }

    // A signed-in user 7 with a synced account, site settings, prefs and an applied record.
    void sign_in(std::int64_t user_id) {
        // session and session_user take user_id, but the account, prefs and applied record are
        // always for user 7. Passing 8 therefore gives a session that differs from the records'
        // owner.
        auto lock = service->lock_state();
        ServiceState& s = service->state;
        s.session = Session{"c", user_id};
        // Quota 1250000 at the default 500000 per unit is 2.5. At a CNY rate of 7 that is 17.5,
        // the "¥17.50" in the logged-in golden.
        s.account = CachedAccount{UserSelf{7, "xm", "小明", "abc@x.com", "default", 1250000, 0}, 1'800'000'000'000};
        SiteStatus site;
        site.docs_link = "https://docs.example";
        site.register_enabled = true;
        site.quota_display_type = "CNY";
        site.usd_exchange_rate = 7;
        s.site_status.status = site;
        s.site_status.line = LineState{false, 1501, "线路较慢"};
        s.launcher_state.prefs[prefs_key(origin, 7)] = Prefs{"vip", "gpt-5", Effort::high, false};
        s.launcher_state.applied = Applied{origin, 7, "vip", "gpt-5", Effort::high, true, 3, 1'799'999'999'000, "B"};
        s.launcher_state.session_user = SessionUser{origin, user_id, "xm"};
    }
};

// There is no session, so loggedIn is false and account and site are null. Prefs show their
// defaults (effort medium, chinese true), yet lastUsername still comes from session_user.
TEST_F(Snapshot, LoggedOutGolden) {
    {
        auto lock = service->lock_state();
        service->state.launcher_state.session_user = SessionUser{origin, 7, "小明"};
    }
    EXPECT_EQ(json(),
              R"({"version":"1.0.0","platform":"windows","canInstall":true,"sandbox":true,"loggedIn":false,)"
              R"("account":null,"site":null,)"
              R"("codex":{"installed":false,"path":null,"version":null,"running":false,"needsRestart":false,"source":null},)"
              R"("config":{"managed":false,"group":null,"model":null,"effort":null,"chinese":false,"keyHint":null,)"
              R"("configPath":"<T>/codex/config.toml","appliedAt":null,"backupDir":null,"otherAccount":false,)"
              R"("modelUnsupported":false,"viaBridge":false,"bridgeRunning":false},)"
              R"("line":{"ok":true,"latencyMs":null,"message":null},)"
              R"("prefs":{"group":null,"model":null,"effort":"medium","chinese":true},"lastUsername":"小明"})");
}

// The fake platform lists ChatGPT.exe running from codex_folder, started at 1000. The golden shows
// it installed, running, sourced "auto" and needing a restart.
TEST_F(Snapshot, LoggedInGolden) {
    sign_in(7);
    put(tmp / "codex" / "config.toml", config_toml(origin + "/v1", "gpt-5"));
    put(codex_folder / "resources" / "app.asar", "a");
    put(codex_folder / "ChatGPT.exe", "MZ");
    platform->processes = std::vector<testing::FakeCodexPlatform::Process>{
        {5, "ChatGPT.exe", codex_app::ProcessDetails{codex_folder / "ChatGPT.exe", 1000}}};
    {
        auto lock = service->lock_state();
        service->state.launcher_state.config_changed_at = 2000;  // Codex started before the last change
    }
    EXPECT_EQ(json(),
              R"({"version":"1.0.0","platform":"windows","canInstall":true,"sandbox":true,"loggedIn":true,)"
              R"("account":{"id":7,"username":"xm","displayName":"小明","emailMasked":"ab•••@x.com","group":"default",)"
              R"("balanceText":"¥17.50","balance":17.5,"syncedAt":1800000000000},)"
              R"("site":{"systemName":"Vorn API","origin":"http://127.0.0.1:3000","docsUrl":"https://docs.example","registerEnabled":true},)"
              R"("codex":{"installed":true,"path":"<T>/张三/Codex","version":"","running":true,"needsRestart":true,"source":"auto"},)"
              R"("config":{"managed":true,"group":"vip","model":"gpt-5","effort":"high","chinese":true,"keyHint":"sk-…1234",)"
              R"("configPath":"<T>/codex/config.toml","appliedAt":1799999999000,"backupDir":"B","otherAccount":false,)"
              R"("modelUnsupported":false,"viaBridge":false,"bridgeRunning":false},)"
              R"("line":{"ok":false,"latencyMs":1501,"message":"线路较慢"},)"
              R"("prefs":{"group":"vip","model":"gpt-5","effort":"high","chinese":false},"lastUsername":null})");
}

// All cases run in one fixture. Each one calls sign_in again and rewrites config.toml, overwriting
// what the previous case left.
TEST_F(Snapshot, ConfigurationCases) {
    struct Case {
        const char* label;
        std::int64_t session_user;
        std::string base_url;
        std::string model;
        std::uint16_t bridge_port;
        std::string config;
    };
    const std::string tail = R"("configPath":"<T>/codex/config.toml",)";
    // Session user 8 against records for 7 gives otherAccount true. A base URL on the bridge's
    // port while the bridge listens gives viaBridge and bridgeRunning. A Claude model named in
    // another letter case, without the bridge, is still flagged modelUnsupported.
    const Case cases[] = {
        {"made for another account", 8, origin + "/v1", "gpt-5", 0,
         R"({"managed":true,"group":"vip","model":"gpt-5","effort":"high","chinese":true,"keyHint":"sk-…1234",)" + tail +
             R"("appliedAt":1799999999000,"backupDir":"B","otherAccount":true,"modelUnsupported":false,"viaBridge":false,"bridgeRunning":false})"},
        {"via the bridge", 7, "http://127.0.0.1:17861/v1", "claude-sonnet-4-5", 17861,
         R"({"managed":true,"group":null,"model":"claude-sonnet-4-5","effort":"high","chinese":true,"keyHint":"sk-…1234",)" + tail +
             R"("appliedAt":null,"backupDir":null,"otherAccount":false,"modelUnsupported":false,"viaBridge":true,"bridgeRunning":true})"},
        {"claude model without the bridge", 7, origin + "/v1", "Claude-Opus-4", 0,
         R"({"managed":true,"group":null,"model":"Claude-Opus-4","effort":"high","chinese":true,"keyHint":"sk-…1234",)" + tail +
             R"("appliedAt":null,"backupDir":null,"otherAccount":false,"modelUnsupported":true,"viaBridge":false,"bridgeRunning":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sign_in(c.session_user);
        put(tmp / "codex" / "config.toml", config_toml(c.base_url, c.model));
        // Port 0 in the other cases means no bridge is listening, so bridgeRunning stays false.
        service->bridge.port.store(c.bridge_port);
        EXPECT_EQ(config_json(), c.config);
    }
}

// The prefs are keyed to user 7 but the session is user 8, so the snapshot falls back to empty
// prefs and no last username.
TEST_F(Snapshot, PrefsOfAnotherUserAreNotShown) {
    sign_in(8);
    const auto snapshot = status_snapshot(*service);
    EXPECT_EQ(snapshot.prefs, SnapshotPrefs{});
    EXPECT_EQ(snapshot.last_username, std::nullopt);
}

// A NaN balance must come out as JSON null, since NaN is not a JSON number. A finite balance is
// printed plainly.
TEST(SnapshotJson, NonFiniteBalanceIsNull) {
    StateSnapshot snapshot;
    snapshot.account = SnapshotAccount{};
    snapshot.account->balance = std::nan("");
    EXPECT_NE(state_snapshot_json(snapshot).find("\"balance\":null,"), std::string::npos);
    snapshot.account->balance = 2.5;
    EXPECT_NE(state_snapshot_json(snapshot).find("\"balance\":2.5,"), std::string::npos);
}

// The amount is quota divided by quota_per_unit, times the type's rate. USD: 1250000 / 500000 =
// 2.5, "$2.50". CNY at 7: 17.5. CUSTOM with no symbol uses "¤"; at rate 2 that is 5.00. A per-unit
// of -1 also falls back to 500000, so 2.5 × 0.5 = 1.25 "€". TOKENS shows the raw quota, and an
// unknown type formats as USD.
TEST(FormatQuota, MoneyTextsByDisplayType) {
    struct Case {
        const char* type;
        double per_unit;
        double usd_rate;
        const char* symbol;
        double custom_rate;
        std::int64_t quota;
        const char* text;
        double amount;
    };
    const Case cases[] = {
        {"USD", 500000, 1, "", 1, 1250000, "$2.50", 2.5},
        {"whatever", 0, 1, "", 1, 1250000, "$2.50", 2.5},  // 0 per unit falls back to 500000
        {"CNY", 500000, 7, "", 1, 1250000, "¥17.50", 17.5},
        {"TOKENS", 500000, 7, "", 1, 1250000, "1250000", 1250000},
        {"CUSTOM", 500000, 1, "", 2, 1250000, "¤5.00", 5},
        {"CUSTOM", -1, 1, "€", 0.5, 1250000, "€1.25", 1.25},
        {"CNY", 500000, 0, "", 1, 1250000, "¥0.00", 0},  // rates are used as given
        {"USD", 500000, 1, "", 1, -500000, "$-1.00", -1},
    };
    for (const auto& c : cases) {
        SiteStatus site;
        site.quota_display_type = c.type;
        site.quota_per_unit = c.per_unit;
        site.usd_exchange_rate = c.usd_rate;
        site.custom_currency_symbol = c.symbol;
        site.custom_currency_exchange_rate = c.custom_rate;
        const auto money = format_quota(site, c.quota);
        EXPECT_EQ(money.text, c.text) << c.type;
        EXPECT_DOUBLE_EQ(money.amount, c.amount) << c.type;
    }
}

// A German desktop's locale (decimal comma) must not reach the money texts.
TEST(FormatQuota, PointUnderACommaLocale) {
    // Sets a decimal-comma locale for this scope when the system has one. Otherwise the test is
    // skipped rather than passing without checking anything.
    testing::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this system";
    struct Case {
        const char* type;
        std::int64_t quota;
        const char* text;
    };
    // 1235000 / 500000 = 2.47; 2500000 / 500000 × 7 = 35; 250000 / 500000 × 0.5 = 0.25. Each must
    // print with a point, not a comma.
    const Case cases[] = {{"USD", 1235000, "$2.47"}, {"CNY", 2500000, "¥35.00"}, {"CUSTOM", 250000, "€0.25"},
                          {"TOKENS", 1234567, "1234567"}};
    for (const auto& c : cases) {
        SiteStatus site;
        site.quota_display_type = c.type;
        site.quota_per_unit = 500000;
        site.usd_exchange_rate = 7;
        site.custom_currency_symbol = "€";
        site.custom_currency_exchange_rate = 0.5;
        EXPECT_EQ(format_quota(site, c.quota).text, c.text) << c.type;
    }
}

// Keeps up to two characters (whole UTF-8 characters, as 小明 shows) before the first '@'. It splits
// at the first '@', so "a@b@c" keeps "b@c". There is no result when the local part or the domain
// is empty or there is no '@'.
TEST(MaskEmail, FirstTwoCharactersBeforeTheAt) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"abc@x", "ab•••@x"},     {"a@x.com", "a•••@x.com"}, {"小明同学@qq.com", "小明•••@qq.com"},
        {"@x.com", std::nullopt}, {"abc@", std::nullopt},     {"no-at", std::nullopt},
        {"", std::nullopt},       {"a@b@c", "a•••@b@c"},
    };
    for (const auto& [email, masked] : cases) EXPECT_EQ(mask_email(email), masked) << email;
}

}  // namespace
}  // namespace vorn::service
