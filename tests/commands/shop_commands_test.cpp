/*
 * Exercises the shop commands against a fake shop host, with a clock the tests step by hand.
 * `shop` reads the categories and then the products, and keeps the catalogue for ten minutes
 * unless the call is forced. When a read fails, `shop` falls back to the last catalogue it has.
 * `open_shop` checks an optional product slug, then asks the framework to open either the home
 * page or that product's page. ShopFixture points the service at the fake host and installs the
 * clock, so each test can count category reads to tell a cached answer from a fresh read.
 */
#include "command_fixture.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/fake_shop_host.hpp"

#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using testing::FakeShopHost;
using Kind = CommandReply::Kind;

struct ShopFixture : CommandFixture {
    FakeShopHost host;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ShopFixture() {
        service->shop_url = host.base_url();
        service->clock = clock;
    }
    // Every catalogue read starts with the categories list, so the number of requests to it is the
    // number of catalogue reads.
    std::size_t list_reads() { return host.server().requests_to("/api/v1/public/categories").size(); }
};

TEST(Shop, ReadsTheCatalogueAndKeepsItTenMinutes) {
    ShopFixture f;
    f.host.serve(FakeShopHost::sample_categories(), FakeShopHost::sample_products());
    auto first = f.call("shop", json::object{{"force", false}});
    ASSERT_EQ(first.kind, Kind::ok) << json::write_compact(first.value);
    // fetchedAt is the manual clock's time at the moment of the read, in milliseconds.
    EXPECT_EQ(first.value.at("fetchedAt"), 1'700'000'000'000);
    const auto& groups = first.value.at("groups").as_array();
    ASSERT_FALSE(groups.empty());
    // The group named 其他 is placed last.
    EXPECT_EQ(groups.back().at("name"), "其他");
    const auto& item = groups.front().at("items").as_array().front();
    // Relative image paths from the host come back with the host's base URL in front.
    EXPECT_EQ(item.at("image"), json::value(f.host.base_url() + "/uploads/products/plus.png"));
    EXPECT_EQ(f.list_reads(), 1u);

    // 599,999 ms is one short of ten minutes, so the cached catalogue is still served and no read
    // is made.
    f.clock->advance(599'999);
    EXPECT_EQ(f.call("shop", json::object{{"force", false}}).value, first.value);
    EXPECT_EQ(f.list_reads(), 1u);
    // A forced call reads whatever the cache's age, so its fetchedAt is 1,700,000,000,000 +
    // 599,999.
    EXPECT_EQ(f.call("shop", json::object{{"force", true}}).value.at("fetchedAt"), 1'700'000'599'999);
    EXPECT_EQ(f.list_reads(), 2u);
    // The forced read is now exactly 600,000 ms old, and that age already counts as expired, so an
    // unforced call makes a third read.
    f.clock->advance(600'000);
    (void)f.call("shop", json::object{{"force", false}});
    EXPECT_EQ(f.list_reads(), 3u);

    // The shop going away leaves the last catalogue as the answer.
    f.host.server().on("GET", "/api/v1/public/categories", FakeReply::text(503, "down"));
    auto stale = f.call("shop", json::object{{"force", true}});
    ASSERT_EQ(stale.kind, Kind::ok);
    // The stale answer keeps the fetchedAt of the third read, 1,700,001,199,999, and not the time
    // of the failed call.
    EXPECT_EQ(stale.value.at("fetchedAt"), 1'700'001'199'999);
}

TEST(Shop, FailuresWithoutACatalogue) {
    ShopFixture f;
    f.host.server().on("GET", "/api/v1/public/categories", FakeReply::text(503, "down"));
    EXPECT_EQ(f.call("shop", json::object{{"force", false}}).value, error_of("server", "商城暂时无法访问，请稍后重试。"));
    // Once the categories read fails, the products list is never requested.
    EXPECT_TRUE(f.host.server().requests_to("/api/v1/public/products").empty());
    f.host.server().on("GET", "/api/v1/public/categories", FakeReply::text(200, "<html></html>", "text/html"));
    f.host.server().on("GET", "/api/v1/public/products", FakeReply::text(200, "<html></html>", "text/html"));
    EXPECT_EQ(f.call("shop", json::object{{"force", false}}).value,
              error_of("server", "商城返回的数据无法识别，请稍后重试。"));
    // With no shop address, both commands answer unsupported and make no request.
    f.service->shop_url.reset();
    EXPECT_EQ(f.call("shop", json::object{{"force", false}}).value, error_of("unsupported", "这个版本没有接入商城。"));
    EXPECT_EQ(f.call("open_shop").value, error_of("unsupported", "这个版本没有接入商城。"));
}

TEST(OpenShop, OpensTheHomeOrAValidProductPage) {
    ShopFixture f;
    const json::value refused = error_of("invalid_input", "不支持打开这个页面。");
    // The fixture starts in sandbox mode. There a valid slug answers false and nothing is opened,
    // but an invalid slug is still refused, so the slug is checked before the sandbox.
    EXPECT_EQ(f.call("open_shop", json::object{{"slug", " plus-1m "}}).value, false);
    EXPECT_EQ(f.call("open_shop", json::object{{"slug", "Plus"}}).value, refused);
    EXPECT_TRUE(f.framework->records().empty());
    f.service->paths.sandbox = false;
    struct Case {
        json::object args;
        json::value answer;
        std::string opened;  // empty: nothing
    };
    // Slugs are trimmed. A missing, null or blank slug opens the home page, while a slash or 81
    // characters is refused and opens nothing.
    const std::vector<Case> cases = {
        {{{"slug", " plus-1m "}}, true, f.host.base_url() + "/products/plus-1m"},
        {{}, true, f.host.base_url()},
        {{{"slug", nullptr}}, true, f.host.base_url()},
        {{{"slug", "   "}}, true, f.host.base_url()},
        {{{"slug", "a/b"}}, refused, ""},
        {{{"slug", std::string(81, 'a')}}, refused, ""},
    };
    for (const auto& c : cases) {
        // Clearing the framework's records for each case lets every case see only its own open
        // request.
        f.framework->clear();
        EXPECT_EQ(f.call("open_shop", c.args).value, c.answer) << json::write_compact(c.args);
        auto records = f.framework->records();
        if (c.opened.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].payload, json::value(c.opened));
        }
    }
    // When the framework cannot open the browser, the command answers with an io error.
    f.framework->set_open_succeeds(false);
    EXPECT_EQ(f.call("open_shop").value, error_of("io", "无法打开浏览器。"));
}

}  // namespace
}  // namespace vorn::app
