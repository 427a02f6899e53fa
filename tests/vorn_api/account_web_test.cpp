// Login completion over HTTP against the scripted web service, with the real client.
#include "vorn_api/account.hpp"

#include "service/service.hpp"
#include "snapshot/snapshot.hpp"

#include "fakes/fake_web_service.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::service {
namespace {

// What the window shows right after a sync.
StateSnapshot synced_snapshot(Service& service, bool force) {
    // The sync runs first so the snapshot shows its outcome.
    sync_account(service, force);
    return status_snapshot(service);
}

TEST(LoginAgainstTheWebService, StoresTheSessionAndSyncsTheAccount) {
    testing::FakeWebService web;
    web.on("GET", "/api/status", testing::FakeReply::ok(json::object{{"system_name", "测试站"}}));
    // The account endpoint is scripted with two replies, a record and then a 401. The sync inside
    // the login gets the first, and the later explicit sync gets the second.
    web.on("GET", "/api/user/self",
           {testing::FakeReply::ok(json::object{{"id", 7}, {"username", "xm"}, {"quota", 500000}}),
            testing::FakeReply::text(401, "")});
    testing::TempDir tmp;
    auto store = std::make_shared<testing::MemorySecretStore>();
    ServiceConfig c;
    c.origin = web.origin();
    c.version = "1.0.0";
    c.paths = LauncherPaths{tmp / "app", tmp / "codex", tmp / "claude", true};
    c.secret_store = store;
    auto service = open_service(std::move(c)).value();

    // Runs over real HTTP to the scripted service, so the headers can be checked as they were
    // received.
    ASSERT_TRUE(complete_login(*service, "cookie-1", 7, "xm").has_value());
    EXPECT_EQ(store->get("session|" + web.origin()).value(), "{\"cookie\":\"cookie-1\",\"user_id\":7}");
    const auto asked = web.requests_to("/api/user/self");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(*asked[0].header("cookie"), "session=cookie-1");
    // Besides the session cookie, the user id goes in its own header as text.
    EXPECT_EQ(*asked[0].header("new-api-user"), "7");
    const auto snapshot = status_snapshot(*service);
    ASSERT_TRUE(snapshot.account.has_value());
    // The quota of 500000 is shown as $1.00.
    EXPECT_EQ(snapshot.account->balance_text, "$1.00");
    ASSERT_TRUE(snapshot.site.has_value());
    EXPECT_EQ(snapshot.site->system_name, "测试站");

    // The next sync is refused: the session ends and the stored credential is gone.
    const auto after = synced_snapshot(*service, false);
    // The refused sync ends the session, deletes the stored credential and forgets the last
    // username.
    EXPECT_FALSE(after.logged_in);
    EXPECT_EQ(store->get("session|" + web.origin()).value(), std::nullopt);
    EXPECT_EQ(after.last_username, std::nullopt);
}

}  // namespace
}  // namespace vorn::service
