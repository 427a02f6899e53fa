// Groups, model lists, the price list and the per-model price figures.
#include "vorn_api/account_data.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::WebFixture;

// Parses fixed JSON for a test. A parse failure is reported with the text, and a default value is
// returned so the test keeps running.
json::value parse_or_die(std::string_view text) {
    auto r = json::parse(text);
    EXPECT_TRUE(r) << text;
    return r ? *r.parsed : json::value();
}

TEST(Groups, KeepTheServiceOrder) {
    // Entries keep the service's order rather than key order. An entry that isn't an object, or
    // whose desc isn't text, still gives a group with an empty description.
    auto groups = read_groups(parse_or_die(R"({"vip":{"desc":"VIP","ratio":2},"default":{},"one":1,"five":{"desc":5}})"));
    ASSERT_TRUE(groups);
    EXPECT_EQ(*groups, (std::vector<GroupChoice>{{"vip", "VIP"}, {"default", ""}, {"one", ""}, {"five", ""}}));
    EXPECT_TRUE(read_groups(json::object{})->empty());
    // Any top level other than an object is refused with the groups-format error.
    for (const char* bad : {"null", "[]", "\"x\"", "3"}) {
        auto r = read_groups(parse_or_die(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), AppError::make("server", "网站返回的分组格式和预期不一致。"));
    }
}

TEST(Models, NullIsEmptyOtherShapesFail) {
    // A null model list reads as empty, while an object, a non-string entry or a bare string is
    // refused.
    EXPECT_TRUE(read_model_ids(nullptr)->empty());
    for (const char* bad : {R"({})", R"(["a", null])", R"(["a", 1])", R"("a")"}) {
        auto r = read_model_ids(parse_or_die(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), AppError::make("server", "网站返回的数据格式和预期不一致。"));
    }
}

TEST(ModelPrices, FiguresFromTheMarketView) {
    WebFixture f;
    f.fake.on("GET", "/api/pricing", FakeReply::json(200, parse_or_die(R"({"success": true, "data": [
        {"model_name": "tokens", "quota_type": 0, "model_ratio": 1.5},
        {"model_name": "call", "quota_type": 1, "model_price": 0.02},
        {"model_name": "negative", "quota_type": 0, "model_ratio": -1},
        {"model_name": "dup", "quota_type": 0, "model_ratio": 1},
        {"model_name": "dup", "quota_type": 0, "model_ratio": 2}]})")));
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{{"quota_display_type", "CNY"}}));
    const PriceMap prices = load_model_prices(*f.service, f.session);
    // Ratio-based entries come out at twice their ratio here, so 1.5 gives 3.0. A fixed price
    // passes through, a negative ratio is dropped, and of two duplicates the later wins, with
    // ratio 2 giving 4.0.
    EXPECT_EQ(prices, (PriceMap{{"tokens", 3.0}, {"call", 0.02}, {"dup", 4.0}}));
    // The status is fetched exactly once for the whole list.
    EXPECT_EQ(f.fake.requests_to("/api/status").size(), 1u);
}

TEST(ModelPrices, UnreadablePriceListGivesNothingAndNoStatusRequest) {
    // A refused request, a malformed entry and an unsuccessful envelope each yield an empty map,
    // and in none of them is the status requested.
    for (auto reply : {FakeReply::text(401, "", "text/plain"), FakeReply::json(200, parse_or_die(R"({"data":[{"model_ratio":"2"}]})")),
                       FakeReply::json(200, parse_or_die(R"({"success":false,"message":"未登录"})"))}) {
        WebFixture f;
        f.fake.on("GET", "/api/pricing", reply);
        EXPECT_TRUE(load_model_prices(*f.service, f.session).empty());
        EXPECT_TRUE(f.fake.requests_to("/api/status").empty());
    }
    WebFixture f;
    f.fake.on("GET", "/api/pricing", FakeReply::json(200, parse_or_die(R"({"data":[{"vendor_id":3.0}]})")));
    // fetch_pricing, called directly, reports the data-format error for this entry instead of
    // returning an empty result.
    auto r = fetch_pricing(*f.service, f.session);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make("server", "网站返回的数据格式和预期不一致。"));
}

}  // namespace
}  // namespace vorn::api
