// The 600-second cache of the site settings and the connection line.
#include "vorn_api/site_status.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::service {
namespace {

using testing::FakeReply;
using testing::WebFixture;

// A 200 reply whose only field is system_name, so each queued reply can be told apart by name.
FakeReply status_named(const char* name) { return FakeReply::ok(json::object{{"system_name", name}}); }

LineState line_of(Service& s) {
    // The line state is read under the service's state lock and returned by value, so the lock is
    // released before the comparison.
    auto lock = s.lock_state();
    return s.state.site_status.line;
}

TEST(SiteStatusCache, FreshBelowSixHundredWholeSeconds) {
    WebFixture f;
    f.fake.on("GET", "/api/status", {status_named("first"), status_named("second"), status_named("third")});
    ASSERT_EQ(get_site_status(*f.service, false)->system_name, "first");

    // The clock is in milliseconds. At 599,999 ms the cached copy is still served and no second
    // request is made.
    f.clock->advance(599'999);
    EXPECT_EQ(get_site_status(*f.service, false)->system_name, "first");
    EXPECT_EQ(f.fake.requests().size(), 1u);

    f.clock->advance(1);  // 600 s
    // At exactly 600,000 ms the cache counts as stale and is refetched. Passing true then forces a
    // third fetch even though the cache is fresh.
    EXPECT_EQ(get_site_status(*f.service, false)->system_name, "second");
    EXPECT_EQ(get_site_status(*f.service, true)->system_name, "third");
    EXPECT_EQ(f.fake.requests().size(), 3u);
}

TEST(SiteStatusLine, SlowAboveFifteenHundredMillis) {
    WebFixture f;
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{}));
    // The fake client advances the clock by step_ms per request, and that step becomes the
    // recorded latency. 1500 ms is still normal, and only 1501 gets the slow note.
    f.client->step_ms = 1500;
    ASSERT_TRUE(get_site_status(*f.service, true));
    EXPECT_EQ(line_of(*f.service), (LineState{true, 1500, std::nullopt}));

    f.client->step_ms = 1501;
    ASSERT_TRUE(get_site_status(*f.service, true));
    EXPECT_EQ(line_of(*f.service), (LineState{true, 1501, "线路较慢"}));
}

TEST(SiteStatusLine, FailuresByCode) {
    WebFixture f;
    f.client->step_ms = 20;
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{{"system_name", "good"}}));
    ASSERT_TRUE(get_site_status(*f.service, true));

    // A decode failure is "server": the line goes down, the cache stays.
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{{"quota_per_unit", nullptr}}));
    auto bad = get_site_status(*f.service, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), AppError::make("server", "网站返回的数据格式和预期不一致。"));
    // The latency is cleared and the error text becomes the line's message, while the cached
    // status from the first call is kept.
    EXPECT_EQ(line_of(*f.service), (LineState{false, std::nullopt, "网站返回的数据格式和预期不一致。"}));

    // 429 changes neither the line nor the cache.
    f.fake.on("GET", "/api/status", FakeReply::text(429, "", "text/plain"));
    auto limited = get_site_status(*f.service, true);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, "rate_limited");
    EXPECT_FALSE(line_of(*f.service).ok);
    // After the 429 the line stays down from the previous failure, and the non-forced call still
    // returns the "good" copy cached before both failures.
    EXPECT_EQ(get_site_status(*f.service, false)->system_name, "good");

    // A good check replaces the error message.
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{}));
    ASSERT_TRUE(get_site_status(*f.service, true));
    // Success sets the line up, records the new latency and clears the earlier message.
    EXPECT_EQ(line_of(*f.service), (LineState{true, 20, std::nullopt}));

    f.fake.stop();
    ASSERT_FALSE(get_site_status(*f.service, true));
    EXPECT_EQ(line_of(*f.service), (LineState{false, std::nullopt, "连不上服务器，请检查网络或代理设置。"}));
}

TEST(SiteStatusLoad, FallsBackToAnyCachedCopyThenDefaults) {
    {
        WebFixture f;
        f.fake.stop();
        // load_site_status returns a value rather than an error. With no server and no cache it
        // gives the default SiteStatus, whose currency and units-per-quota defaults are checked
        // below.
        const SiteStatus s = load_site_status(*f.service);
        EXPECT_EQ(s, SiteStatus{});
        EXPECT_EQ(s.quota_display_type, "USD");
        EXPECT_EQ(s.quota_per_unit, 500000);
    }
    WebFixture f;
    f.fake.on("GET", "/api/status", {status_named("cached"), FakeReply::text(502, "<html>", "text/html")});
    ASSERT_EQ(load_site_status(*f.service).system_name, "cached");
    f.clock->advance(3'600'000);
    // After an hour the cache is stale, so a second request is made. Its 502 is absorbed and the
    // old copy is returned, which is why two requests are logged.
    EXPECT_EQ(load_site_status(*f.service).system_name, "cached");
    EXPECT_EQ(f.fake.requests().size(), 2u);
}

}  // namespace
}  // namespace vorn::service
