/*
 * Tests open_service and clear_session against a temporary app home, an in-memory secret store and
 * fake HTTP clients. Fixture builds a ServiceConfig whose paths lie under its temp folder. State
 * saved with write_state, and entries set in the shared store before opening, are what
 * open_service reads. The tests cover origin normalisation, when a stored session is restored, the
 * bridge port list, trimming of optional URLs, recovery from a corrupt state file, and logout.
 */
#include "service/service.hpp"

#include "fakes/fake_http_client.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace vorn::service;
using vorn::testing::MemorySecretStore;

namespace {

struct Fixture {
    vorn::testing::TempDir tmp;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();

    // Each call gives new fake HTTP clients but the same shared store, so entries set beforehand
    // are seen by the opened service. Sandbox mode is on unless false is passed.
    ServiceConfig config(std::string origin = "http://127.0.0.1:3000", bool sandbox = true) {
        ServiceConfig c;
        c.origin = std::move(origin);
        c.version = "1.2.3";
        c.paths = LauncherPaths{tmp / "app-home", tmp / "codex-home", tmp / "claude-home", sandbox};
        c.secret_store = store;
        c.api_client = std::make_shared<vorn::testing::FakeHttpClient>();
        c.download_client = std::make_shared<vorn::testing::FakeHttpClient>();
        return c;
    }

    // Saving before open_service lets the service load this state when it opens.
    void write_state(const LauncherState& state) { save_state(tmp / "app-home", state); }
};

LauncherState logged_in_state(const std::string& origin) {
    LauncherState s;
    s.session_user = SessionUser{origin, 42, "小明"};
    return s;
}

}  // namespace

// As the cases show, normalisation trims whitespace, lowercases the scheme and host, and drops a
// trailing "/", the default port (443 or 80) and an empty userinfo. It refuses any path, query,
// fragment, non-empty userinfo, other schemes, an empty host, a bad port and a percent escape in
// the host. Plain http passes here only for localhost and 127.0.0.1.
TEST(ServiceOrigin, AcceptanceAndNormalisation) {
    struct Case {
        const char* given;
        const char* normalised;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://api.vorn.ai", "https://api.vorn.ai"},
        {"  HTTPS://API.Vorn.AI/ \t", "https://api.vorn.ai"},
        {"https://api.vorn.ai:443/", "https://api.vorn.ai"},
        {"https://api.vorn.ai:8443", "https://api.vorn.ai:8443"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"http://LOCALHOST/", "http://localhost"},
        {"https://[2001:db8::1]/", "https://[2001:db8::1]"},
        {"https://@api.vorn.ai/", "https://api.vorn.ai"},
        {"", nullptr},
        {"   ", nullptr},
        {"api.vorn.ai", nullptr},
        {"https://api.vorn.ai/v1", nullptr},
        {"https://api.vorn.ai//", nullptr},
        {"https://api.vorn.ai/?", nullptr},
        {"https://api.vorn.ai/?a=1", nullptr},
        {"https://api.vorn.ai/#top", nullptr},
        {"https://user@api.vorn.ai/", nullptr},
        {"https://user:pw@api.vorn.ai/", nullptr},
        {"https://:pw@api.vorn.ai/", nullptr},
        {"http://api.vorn.ai", nullptr},
        {"http://[::1]:3000", nullptr},
        {"http://127.0.0.2", nullptr},
        {"ftp://api.vorn.ai", nullptr},
        {"https:///", nullptr},
        {"https://api.vorn.ai:99999", nullptr},
        {"https://api.vorn.ai:x", nullptr},
        {"https://a%2fb.example", nullptr},
    };
    for (const auto& c : cases) {
        auto result = normalize_origin(c.given);
        if (c.normalised) {
            ASSERT_TRUE(result) << c.given;
            EXPECT_EQ(*result, c.normalised) << c.given;
        } else {
            // If a refused case is accepted, the message shows the value that was accepted.
            ASSERT_FALSE(result) << c.given << " -> " << *result;
            EXPECT_EQ(result.error(), (vorn::AppError{"invalid_input", "网站地址无效。"}));
        }
    }
}

TEST(OpenService, SandboxAgainstAConfiguredOriginRestoresTheStoredSession) {
    Fixture f;
    const std::string origin = "http://localhost:3000";
    f.write_state(logged_in_state(origin));
    ASSERT_TRUE(f.store->set(session_entry_name(origin), serialize_session({"cookie-1", 99})));

    // The padded, uppercase origin normalises to the origin used by the saved state and the store
    // entry, so the session is found.
    auto config = f.config(" http://LOCALHOST:3000/ ");
    config.release_base = "  https://releases.example/x  ";
    config.status_url = " https://status.example/feed ";
    auto opened = open_service(std::move(config));
    ASSERT_TRUE(opened) << opened.error();
    Service& s = **opened;
    EXPECT_EQ(s.origin, origin);
    EXPECT_EQ(s.user_agent, "VornCodexLauncher/1.2.3");
    // In sandbox mode the bridge gets only port 0.
    EXPECT_EQ(s.bridge_ports, std::vector<std::uint16_t>{0});
    EXPECT_EQ(s.release_base, "https://releases.example/x");
    // status_url keeps its spaces here, while release_base above is trimmed.
    EXPECT_EQ(s.status_url, " https://status.example/feed ");
    EXPECT_EQ(s.shop_url, std::nullopt);
    EXPECT_FALSE(s.bridge.running);
    EXPECT_FALSE(s.download_in_progress.load());
    EXPECT_FALSE(s.download_cancel.load());
    EXPECT_EQ(s.bridge.port.load(), 0);
    EXPECT_TRUE(s.state.site_status.line.ok);
    // The user id of the stored session is taken as it is.
    EXPECT_EQ(require_session(s).value(), (Session{"cookie-1", 99}));
}

// The session is restored only when the state's session user has the normalised origin, the store
// holds a decodable entry with a user id under that origin's name, and the read succeeds.
// Otherwise require_session gives need_login, but opening itself still succeeds.
TEST(OpenService, SessionIsRestoredOnlyWhenEverythingFits) {
    struct Case {
        const char* name;
        std::optional<std::string> state_origin;
        std::optional<std::string> stored;
        bool store_fails;
        bool restored;
    };
    const std::string good = serialize_session({"c", 1});
    const Case cases[] = {
        {"all fits", "http://127.0.0.1:3000", good, false, true},
        {"state of another origin", "https://other.example", good, false, false},
        {"no session user", std::nullopt, good, false, false},
        {"nothing stored", "http://127.0.0.1:3000", std::nullopt, false, false},
        {"stored text without user id", "http://127.0.0.1:3000", R"({"cookie":"c"})", false, false},
        {"store fails", "http://127.0.0.1:3000", good, true, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.state_origin) f.write_state(logged_in_state(*c.state_origin));
        if (c.stored) {
            ASSERT_TRUE(f.store->set("session|http://127.0.0.1:3000", *c.stored));
        }
        f.store->fail_get = c.store_fails;
        auto opened = open_service(f.config());
        ASSERT_TRUE(opened) << c.name;
        auto session = require_session(**opened);
        EXPECT_EQ(bool(session), c.restored) << c.name;
        if (!c.restored) {
            EXPECT_EQ(session.error(), (vorn::AppError{"need_login", "请先登录。"})) << c.name;
            // The session user stays in the state until the next login or logout.
            EXPECT_EQ((*opened)->state.launcher_state.session_user.has_value(), c.state_origin.has_value()) << c.name;
        }
    }
}

// Outside the sandbox, ports 17861 to 17865 come first and port 0 is last. An unset URL stays
// nullopt, and one that is only whitespace becomes nullopt.
TEST(OpenService, OutsideSandboxTheBridgeTriesItsFixedPortsFirst) {
    Fixture f;
    auto opened = open_service(f.config("https://api.vorn.ai", false));
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->bridge_ports, (std::vector<std::uint16_t>{17861, 17862, 17863, 17864, 17865, 0}));
    EXPECT_EQ((*opened)->release_base, std::nullopt);
    EXPECT_EQ((*opened)->status_url, std::nullopt);

    auto blank = f.config();
    blank.release_base = " \t ";
    blank.status_url = "  ";
    auto opened_blank = open_service(std::move(blank));
    ASSERT_TRUE(opened_blank);
    EXPECT_EQ((*opened_blank)->release_base, std::nullopt);
    EXPECT_EQ((*opened_blank)->status_url, std::nullopt);
}

// A state file with a null schema is replaced by the default state, and a state.json.bad file is
// left beside it.
TEST(OpenService, CorruptStateStartsWithTheDefault) {
    Fixture f;
    fs::create_directories(f.tmp / "app-home");
    std::ofstream(f.tmp / "app-home" / "state.json") << "{\"schema\": null}";
    auto opened = open_service(f.config());
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->state.launcher_state, LauncherState{});
    EXPECT_TRUE(fs::exists(f.tmp / "app-home" / "state.json.bad"));
}

TEST(ClearSession, LogsOutEverywhereAndNeverFails) {
    Fixture f;
    const std::string origin = "http://127.0.0.1:3000";
    LauncherState state = logged_in_state(origin);
    state.prefs["x|1"] = Prefs{};
    f.write_state(state);
    ASSERT_TRUE(f.store->set(session_entry_name(origin), serialize_session({"c", 42})));
    ASSERT_TRUE(f.store->set("key|x|1|g", "{}"));
    auto service = open_service(f.config()).value();
    {
        // The lock is scoped so that it is released before clear_session runs.
        auto lock = service->lock_state();
        service->state.pending_login = "pending";
        service->state.account = CachedAccount{UserSelf{42, "", "", "", "", 0, 0}, 1};
    }

    // Logout removes only this origin's session entry and leaves other store entries. It clears
    // the account and the pending login, and saves the state without a session user while keeping
    // prefs.
    clear_session(*service);
    EXPECT_FALSE(require_session(*service));
    EXPECT_FALSE(service->state.account);
    EXPECT_FALSE(service->state.pending_login);
    EXPECT_EQ(f.store->entries(), (std::map<std::string, std::string>{{"key|x|1|g", "{}"}}));
    LauncherState saved = load_state(f.tmp / "app-home");
    EXPECT_FALSE(saved.session_user);
    EXPECT_EQ(saved.prefs.size(), 1u);

    // Nobody logged in and a failing store: still deletes (tries) and saves.
    fs::remove(f.tmp / "app-home" / "state.json");
    // Second pass: no session user and no state file, yet remove is still called exactly once and
    // the state is written again despite the failing store.
    f.store->fail_remove = true;
    const int removes_before = f.store->remove_calls;
    clear_session(*service);
    EXPECT_EQ(f.store->remove_calls, removes_before + 1);
    EXPECT_TRUE(fs::exists(f.tmp / "app-home" / "state.json"));
}
