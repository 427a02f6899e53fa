/*
 * Tests account syncing and login completion against a scripted HTTP client, a memory secret store
 * and a manual clock. The Account fixture opens a real Service over these fakes. The reply to the
 * user-self request is swapped per test through on_user, while every other request gets an empty
 * success envelope. Tests either place a session straight into the shared state under its lock or
 * go through complete_login, then read the outcome through status_snapshot or the state itself.
 * Together they fix when a session and its stored secret survive: kept on transport errors,
 * dropped on a 401, and left alone when a newer login replaced the one whose request was answered.
 */
#include "vorn_api/account.hpp"

#include "service/service.hpp"
#include "snapshot/snapshot.hpp"
#include "service/site_status.hpp"

#include "fakes/manual_clock.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vorn::service {
namespace {

using testing::FakeHttpClient;

// What the window shows right after a sync.
StateSnapshot synced_snapshot(Service& service, bool force) {
    // The sync runs first so the snapshot shows its outcome, including a dropped session.
    sync_account(service, force);
    return status_snapshot(service);
}

// Wraps the given JSON text as the data of a success envelope, the shape the service's endpoints
// answer with.
HttpResponse envelope(std::string data) {
    return HttpResponse{200, {{"content-type", "application/json"}}, "{\"success\":true,\"message\":\"\",\"data\":" + data + "}"};
}

// The full user record most tests answer with; its id 7 matches the sessions they log in.
const char* kUser = R"({"id":7,"username":"xm","display_name":"小明","email":"abc@x.com","group":"default","quota":1250000,"used_quota":3})";

class Account : public ::testing::Test {
protected:
    testing::TempDir tmp;
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    // Fixed wall time in milliseconds; an account read before the clock moves gets it as
    // synced_at.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'800'000'000'000);
    // Answers for GET /api/user/self; the site status always answers with defaults.
    std::function<FakeHttpClient::Reply(const HttpRequest&)> on_user = [](const HttpRequest&) {
        return FakeHttpClient::Reply(envelope(kUser));
    };
    // Routes by URL suffix so a test can replace only the user answer. on_user is read on each
    // call, so reassigning it mid-test changes the later replies.
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>([this](const HttpRequest& r) {
        if (r.url.ends_with("/api/user/self")) return on_user(r);
        return FakeHttpClient::Reply(envelope("{}"));
    });
    std::shared_ptr<Service> service;

    void SetUp() override {
        ServiceConfig c;
        c.origin = "http://127.0.0.1:3000";
        c.version = "1.0.0";
        // Every launcher folder is placed under the test's own temp directory.
        c.paths = LauncherPaths{tmp / "app", tmp / "codex", tmp / "claude", true};
        c.secret_store = store;
        c.api_client = http;
        c.download_client = std::make_shared<FakeHttpClient>();
        c.clock = clock;
        service = open_service(std::move(c)).value();
    }
    // Sets the session and the remembered user as a finished login would, but writes nothing to
    // the secret store and sends no request, so the request counts start clean.
    void log_in_directly(Session session) {
        auto lock = service->lock_state();
        service->state.session = std::move(session);
        service->state.launcher_state.session_user = SessionUser{service->origin, 7, "xm"};
    }
    // Counts only the account requests and ignores site status calls.
    std::size_t user_requests() const {
        std::size_t n = 0;
        for (const auto& r : http->requests()) n += r.url.ends_with("/api/user/self");
        return n;
    }
};

TEST(UserSelfRecord, DecodesWithDefaultsAndRefusesWrongTypes) {
    auto full = decode_user_self(json::parse(kUser).parsed.value());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (UserSelf{7, "xm", "小明", "abc@x.com", "default", 1250000, 3}));
    // Only id is required; missing text fields default to empty and missing numbers to 0.
    EXPECT_EQ(decode_user_self(json::parse(R"({"id":9})").parsed.value()).value(), (UserSelf{9, "", "", "", "", 0, 0}));

    // Refused: a missing, null or text id, a fractional or exponent-form quota (even 1e3), an id
    // too large for the record, null or wrongly typed text fields, and roots that aren't objects.
    const char* refused[] = {R"({})", R"({"id":null})", R"({"id":"7"})", R"({"id":7,"quota":12.5})",
                             R"({"id":7,"quota":1e3})", R"({"id":18446744073709551615})", R"({"id":7,"username":null})",
                             R"({"id":7,"group":1})", R"([7,"xm"])", R"("x")"};
    for (const char* text : refused) {
        auto decoded = decode_user_self(json::parse(text).parsed.value());
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), AppError::make("server", "网站返回的数据格式和预期不一致。"));
    }
}

TEST_F(Account, SyncWhileSignedOutOnlyRefreshesTheSite) {
    const auto snapshot = synced_snapshot(*service, false);
    EXPECT_FALSE(snapshot.logged_in);
    EXPECT_EQ(user_requests(), 0u);
    // Without a session the sync only refreshes the site, so exactly one request goes out and it
    // is to the status endpoint.
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_TRUE(http->requests()[0].url.ends_with("/api/status"));
}

TEST_F(Account, SyncStoresTheAccountOrDropsARefusedSession) {
    log_in_directly({"c1", 7});
    auto synced = synced_snapshot(*service, false);
    ASSERT_TRUE(synced.account.has_value());
    EXPECT_EQ(synced.account->display_name, "小明");
    // synced_at takes the manual clock's current time, 1'800'000'000'000 ms.
    EXPECT_EQ(synced.account->synced_at, 1'800'000'000'000u);
    const auto sent = http->requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, "http://127.0.0.1:3000/api/user/self");

    // A timeout keeps the session and the account read before.
    on_user = [](const HttpRequest&) { return FakeHttpClient::Reply(unexpected(TransportError{TransportError::timeout, "t"})); };
    // Moving the clock a minute on would show a later synced_at if the account were refreshed.
    // Because the request times out, it stays at the first value.
    clock->advance(60'000);
    auto kept = synced_snapshot(*service, false);
    EXPECT_TRUE(kept.logged_in);
    ASSERT_TRUE(kept.account.has_value());
    EXPECT_EQ(kept.account->synced_at, 1'800'000'000'000u);

    // A refused session is cleared with its secret and the remembered user.
    ASSERT_TRUE(store->set(session_entry_name(service->origin), "x").has_value());
    on_user = [](const HttpRequest&) { return FakeHttpClient::Reply(HttpResponse{401, {}, "{}"}); };
    // A 401 on the account request ends the session and clears the account, the stored secret and
    // the remembered user.
    auto dropped = synced_snapshot(*service, false);
    EXPECT_FALSE(dropped.logged_in);
    EXPECT_FALSE(dropped.account.has_value());
    EXPECT_EQ(store->get(session_entry_name(service->origin)).value(), std::nullopt);
    // State is read under the service lock, as the service itself does.
    auto lock = service->lock_state();
    EXPECT_FALSE(service->state.launcher_state.session_user.has_value());
}

TEST_F(Account, AStaleSyncCannotTouchANewerLogin) {
    const Session older{"old", 7};
    const Session newer{"new", 8};
    log_in_directly(older);
    // The account request of the older session is answered only after a new login took its place.
    auto replace_then = [&](FakeHttpClient::Reply reply) {
        return [this, newer, reply](const HttpRequest&) {
            auto lock = service->lock_state();
            service->state.session = newer;
            return reply;
        };
    };
    on_user = replace_then(envelope(kUser));
    auto after_success = synced_snapshot(*service, false);
    EXPECT_TRUE(after_success.logged_in);
    EXPECT_FALSE(after_success.account.has_value());  // user 7's account is not shown for user 8

    log_in_directly(older);
    // The store holds the newer session's secret, which a refusal meant for the older session must
    // not erase.
    ASSERT_TRUE(store->set(session_entry_name(service->origin), serialize_session(newer)).has_value());
    on_user = replace_then(HttpResponse{401, {}, ""});
    auto after_refusal = synced_snapshot(*service, false);
    // The 401 belonged to the replaced session, so the newer login, its stored secret and the
    // session in state all survive.
    EXPECT_TRUE(after_refusal.logged_in);
    EXPECT_EQ(store->get(session_entry_name(service->origin)).value(), serialize_session(newer));
    auto lock = service->lock_state();
    EXPECT_EQ(service->state.session, newer);
}

TEST_F(Account, CompleteLoginStoresTheSessionAndSyncs) {
    {
        auto lock = service->lock_state();
        // A leftover pending login has to be cleared once the login completes.
        service->state.pending_login = "half";
    }
    ASSERT_TRUE(complete_login(*service, "c1", 7, "xm").has_value());
    // The secret is stored as compact JSON of cookie and user id, under the session entry for this
    // origin.
    EXPECT_EQ(store->get("session|http://127.0.0.1:3000").value(), "{\"cookie\":\"c1\",\"user_id\":7}");
    const auto sent = http->requests().back();
    // The sync after the login sends the new cookie as the session cookie.
    EXPECT_TRUE(std::find(sent.headers.begin(), sent.headers.end(), std::pair<std::string, std::string>{"cookie", "session=c1"}) !=
                sent.headers.end());
    auto lock = service->lock_state();
    EXPECT_EQ(service->state.session, (Session{"c1", 7}));
    EXPECT_EQ(service->state.launcher_state.session_user, (SessionUser{"http://127.0.0.1:3000", 7, "xm"}));
    EXPECT_FALSE(service->state.pending_login.has_value());
    ASSERT_TRUE(service->state.account.has_value());
    EXPECT_EQ(service->state.account->user.id, 7);
}

TEST_F(Account, CompleteLoginFailures) {
    // The secret store refuses: nothing changes, the earlier session stays.
    log_in_directly({"earlier", 7});
    // With the store failing, complete_login stops with an io error before any account request,
    // and the earlier session stays in place.
    store->fail_set = true;
    auto refused_store = complete_login(*service, "c2", 8, "other");
    ASSERT_FALSE(refused_store.has_value());
    EXPECT_EQ(refused_store.error().code, "io");
    EXPECT_EQ(user_requests(), 0u);
    {
        auto lock = service->lock_state();
        EXPECT_EQ(service->state.session, (Session{"earlier", 7}));
    }
    // Store writes succeed again for the next cases.
    store->fail_set = false;

    // No network after the login: the login stands without an account.
    on_user = [](const HttpRequest&) { return FakeHttpClient::Reply(unexpected(TransportError{TransportError::connect, "c"})); };
    // A connect error on the follow-up sync doesn't undo the login; only the account is missing.
    ASSERT_TRUE(complete_login(*service, "c3", 7, "xm").has_value());
    {
        auto lock = service->lock_state();
        EXPECT_EQ(service->state.session, (Session{"c3", 7}));
        EXPECT_FALSE(service->state.account.has_value());
    }

    // The service rejects the new cookie: nothing of the login is left.
    on_user = [](const HttpRequest&) { return FakeHttpClient::Reply(HttpResponse{401, {}, ""}); };
    // A 401 for the fresh cookie undoes the whole login: the error is returned, the secret
    // removed, and the session and remembered user cleared.
    auto rejected = complete_login(*service, "c4", 7, "xm");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error(), AppError::make("server", "登录没有完成：网站没有接受这次的登录凭证。请再试一次；一直这样请联系客服。"));
    EXPECT_EQ(store->get("session|http://127.0.0.1:3000").value(), std::nullopt);
    auto lock = service->lock_state();
    EXPECT_FALSE(service->state.session.has_value());
    EXPECT_FALSE(service->state.launcher_state.session_user.has_value());
}

}  // namespace
}  // namespace vorn::service
