/*
 * Checks how build_market_view turns raw pricing data into groups, vendors and models, and how
 * build_currency_display reads the site's currency settings. It also checks how clip_text shortens
 * text and how market_view_to_json writes the result. The helpers build a token-priced model and
 * list vendor names or model ids, so each test can compare whole orders at once. Raw pricing is
 * assembled field by field in each test and passed with either empty or given site settings.
 */
#include "market/market_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::market {
namespace {

// Only name, vendor and ratio are set; every other field keeps its default, which the tests below
// see priced as tokens.
api::RawModel token_model(std::string name, std::int64_t vendor, double ratio) {
    api::RawModel m;
    m.model_name = std::move(name);
    m.vendor_id = vendor;
    m.model_ratio = ratio;
    return m;
}

std::vector<std::string> vendor_names(const MarketView& v) {
    std::vector<std::string> out;
    for (const auto& vendor : v.vendors) out.push_back(vendor.name);
    return out;
}

std::vector<std::string> model_ids(const MarketVendor& v) {
    std::vector<std::string> out;
    for (const auto& m : v.models) out.push_back(m.id);
    return out;
}

// Traced from the table: USD always shows $ at rate 1. CNY uses ¥ with usd_rate when that rate is
// positive and finite, else rate 1. Matching is case-sensitive, so cny falls back to the $
// default, as does an empty type. TOKENS has an empty symbol and the tokens flag. CUSTOM uses its
// own symbol, or ¤ when the symbol is empty, though whitespace is kept as given, and its own rate
// when positive, else 1.
TEST(CurrencyDisplay, FollowsTheSiteSettings) {
    const double nan = std::nan("");
    struct Case {
        const char* type;
        double usd_rate;
        const char* custom_symbol;
        double custom_rate;
        CurrencyDisplay want;
    } cases[] = {
        {"USD", 7, "", 7, {"$", 1, false}},
        {"CNY", 7.2, "", 1, {"¥", 7.2, false}},
        {"CNY", 0, "", 1, {"¥", 1, false}},
        {"CNY", -3, "", 1, {"¥", 1, false}},
        {"CNY", nan, "", 1, {"¥", 1, false}},
        {"cny", 7.2, "", 1, {"$", 1, false}},
        {"TOKENS", 7, "", 7, {"", 1, true}},
        {"CUSTOM", 1, "", 3, {"¤", 3, false}},
        {"CUSTOM", 1, "  ", 0, {"  ", 1, false}},
        {"CUSTOM", 1, "€", 0.9, {"€", 0.9, false}},
        {"", 1, "", 1, {"$", 1, false}},
    };
    for (const auto& c : cases) {
        service::SiteStatus site;
        site.quota_display_type = c.type;
        site.usd_exchange_rate = c.usd_rate;
        site.custom_currency_symbol = c.custom_symbol;
        site.custom_currency_exchange_rate = c.custom_rate;
        EXPECT_EQ(build_currency_display(site), c.want) << c.type << " " << c.usd_rate;
    }
}

// Surrounding whitespace is trimmed before counting, and the limit counts characters, not bytes.
// Exactly 200 ASCII letters come back whole, while 201 copies of 价, three bytes each in UTF-8,
// keep 200 characters and gain an ellipsis.
TEST(ClipText, CutsAfterTwoHundredCharacters) {
    const std::string two_hundred(200, 'a');
    EXPECT_EQ(clip_text("  " + two_hundred + "\n"), two_hundred);
    std::string chinese;
    for (int i = 0; i < 201; ++i) chinese += "价";
    std::string want;
    for (int i = 0; i < 200; ++i) want += "价";
    EXPECT_EQ(clip_text(chinese), want + "…");
}

// Negative, infinite and NaN ratios and the blank name are dropped. That leaves three groups
// sorted by ratio with ties broken by name, so a and c at 0.5 come before b at 1.
TEST(MarketGroups, UsableRatiosSortedAndFiltered) {
    api::RawPricing p;
    p.group_ratio = {{"b", 1},
                     {"c", 0.5},
                     {"a", 0.5},
                     {"neg", -1},
                     {"inf", std::numeric_limits<double>::infinity()},
                     {"nan", std::nan("")},
                     {"  ", 0.1}};
    auto view = build_market_view(p, {});
    ASSERT_EQ(view.groups.size(), 3u);
    EXPECT_EQ(view.groups[0].name, "a");
    EXPECT_EQ(view.groups[1].name, "c");
    EXPECT_EQ(view.groups[2].name, "b");
    EXPECT_EQ(view.groups[2].desc, "");

    // A non-empty usable table filters and describes.
    p.usable_group = {{"b", "  Basic  "}, {"a", ""}};
    // With a usable table, a group missing from it (c) disappears and each description is trimmed.
    view = build_market_view(p, {});
    ASSERT_EQ(view.groups.size(), 2u);
    EXPECT_EQ(view.groups[0].name, "a");
    EXPECT_EQ(view.groups[1].name, "b");
    EXPECT_EQ(view.groups[1].desc, "Basic");
}

// Ratios from 250 down to 1 go in reversed; the view keeps the 200 lowest, listed ascending, so
// 201 to 250 are dropped.
TEST(MarketGroups, KeepsTheTwoHundredCheapest) {
    api::RawPricing p;
    for (int i = 250; i > 0; --i) p.group_ratio.emplace_back("g" + std::to_string(i), double(i));
    auto view = build_market_view(p, {});
    ASSERT_EQ(view.groups.size(), 200u);
    EXPECT_EQ(view.groups.front().ratio, 1);
    EXPECT_EQ(view.groups.back().ratio, 200);
}

TEST(MarketModels, PricesByQuotaTypeAndTiers) {
    api::RawPricing p;
    p.vendors = {{1, "V"}};
    auto tokens = token_model("tokens", 1, 1.5);
    tokens.completion_ratio = 4;
    auto cached = token_model("cached", 1, 1);
    cached.cache_ratio = 0.1;
    cached.create_cache_ratio = -1;
    auto negative = token_model("negative", 1, -1);
    negative.completion_ratio = 2;
    negative.cache_ratio = 1;
    api::RawModel per_call;
    per_call.model_name = "per-call";
    per_call.vendor_id = 1;
    per_call.quota_type = 1;
    per_call.model_price = 0.02;
    per_call.model_ratio = 5;
    api::RawModel unknown = per_call;
    unknown.model_name = "unknown";
    unknown.quota_type = 2;
    auto tiered = token_model("tiered", 1, 9);
    tiered.billing_mode = "tiered_expr";
    tiered.billing_expr = R"(len <= 100 ? tier("a", p*3+c*15) : tier("b", p*6+c*30))";
    auto one_tier = tiered;
    one_tier.model_name = "one-tier";
    one_tier.billing_expr = "v1:p*2+c*8";
    auto dynamic = tiered;
    dynamic.model_name = "dynamic";
    dynamic.billing_expr = "vx:p*2";
    auto blank_expr = token_model("blank-expr", 1, 2);
    blank_expr.billing_mode = "tiered_expr";
    blank_expr.billing_expr = "  ";
    p.data = {tokens, cached, negative, per_call, unknown, tiered, one_tier, dynamic, blank_expr};

    auto view = build_market_view(p, {});
    ASSERT_EQ(view.vendors.size(), 1u);
    std::map<std::string, MarketModel> by_id;
    for (const auto& m : view.vendors[0].models) by_id[m.id] = m;
    ASSERT_EQ(by_id.size(), 9u);

    const auto& t = by_id["tokens"];
    EXPECT_EQ(t.kind, PriceKind::tokens);
    // A token input price is the ratio times 2, so 1.5 gives 3.0. The output is the input times
    // completion_ratio, 3.0 × 4 = 12.0.
    EXPECT_EQ(t.input, 3.0);
    EXPECT_EQ(t.output, 12.0);
    EXPECT_EQ(t.cache, std::nullopt);
    EXPECT_EQ(t.cache_write, std::nullopt);
    // cache is the input times cache_ratio, 2.0 × 0.1 = 0.2. A negative create_cache_ratio leaves
    // cache_write empty, and with completion_ratio left unset the output is 0.0.
    EXPECT_EQ(by_id["cached"].cache, 0.2);
    EXPECT_EQ(by_id["cached"].cache_write, std::nullopt);
    EXPECT_EQ(by_id["cached"].output, 0.0);

    const auto& n = by_id["negative"];
    EXPECT_EQ(n.kind, PriceKind::tokens);
    // A negative ratio empties every price but keeps the token kind.
    EXPECT_FALSE(n.input || n.output || n.cache || n.cache_write || n.per_call);

    // quota_type 1 prices per call from model_price and ignores model_ratio; quota_type 2 is
    // unknown and carries no price.
    EXPECT_EQ(by_id["per-call"].kind, PriceKind::request);
    EXPECT_EQ(by_id["per-call"].per_call, 0.02);
    EXPECT_EQ(by_id["per-call"].input, std::nullopt);
    EXPECT_EQ(by_id["unknown"].kind, PriceKind::unknown);
    EXPECT_EQ(by_id["unknown"].per_call, std::nullopt);

    const auto& tier = by_id["tiered"];
    EXPECT_EQ(tier.kind, PriceKind::tokens);
    // A readable tiered expression takes the first tier's coefficients as they stand (3 and 15)
    // instead of the ratio 9, and the last tier has no upper bound.
    EXPECT_EQ(tier.input, 3.0);
    EXPECT_EQ(tier.output, 15.0);
    ASSERT_EQ(tier.tiers.size(), 2u);
    EXPECT_EQ(tier.tiers[1].up_to, std::nullopt);
    // A single tier, here behind a v1: prefix, sets the prices but leaves tiers empty. An
    // unreadable expression makes the kind dynamic with no prices, and a blank one falls back to
    // the ratio, 2 × 2 = 4.0.
    EXPECT_EQ(by_id["one-tier"].input, 2.0);
    EXPECT_TRUE(by_id["one-tier"].tiers.empty());
    EXPECT_EQ(by_id["dynamic"].kind, PriceKind::dynamic);
    EXPECT_EQ(by_id["dynamic"].input, std::nullopt);
    EXPECT_EQ(by_id["blank-expr"].input, 4.0);
}

// The id is trimmed, and groups are sorted with duplicates removed. Once usable_group is
// non-empty, a group absent from it (hidden) is dropped.
TEST(MarketModels, GroupsCodexFlagAndTrimmedId) {
    api::RawPricing p;
    auto m = token_model("  gpt-5  ", 0, 1);
    m.enable_groups = {"vip", "default", "vip", "hidden"};
    p.data = {m};
    auto view = build_market_view(p, {});
    const auto& model = view.vendors.at(0).models.at(0);
    EXPECT_EQ(model.id, "gpt-5");
    EXPECT_FALSE(model.codex);  // the flag reads the name as sent, spaces included
    EXPECT_EQ(model.groups, (std::vector<std::string>{"default", "hidden", "vip"}));

    p.usable_group = {{"vip", "V"}, {"default", "D"}};
    // With the spaces gone, the same name sets the codex flag.
    p.data[0].model_name = "gpt-5";
    view = build_market_view(p, {});
    EXPECT_TRUE(view.vendors.at(0).models.at(0).codex);
    EXPECT_EQ(view.vendors.at(0).models.at(0).groups, (std::vector<std::string>{"default", "vip"}));
}

// Vendor 3 has a blank name and id 99 is unknown, so both of their models join the 其他 bucket. The
// second entry for id 4 replaces the first, and a vendor with no models (Empty) is left out. The
// model with a blank name is dropped, so 4 of the 5 models count.
TEST(MarketVendors, OtherVendorEmptyVendorsAndRanking) {
    api::RawPricing p;
    p.vendors = {{1, "Zeta"}, {2, "Empty"}, {3, "  "}, {4, "Alpha"}, {4, "Alpha2"}};
    p.data = {token_model("z-model", 1, 1), token_model("b-model", 4, 1), token_model("a-orphan", 99, 1),
              token_model("c-model", 3, 1), token_model("  ", 1, 1)};
    auto view = build_market_view(p, {});
    // Ranked by the best position of their models in one order over all ids:
    // a-orphan (其他), b-model (Alpha2, which took id 4), c-model (其他: blank vendor), z-model.
    EXPECT_EQ(vendor_names(view), (std::vector<std::string>{"其他", "Alpha2", "Zeta"}));
    EXPECT_EQ(model_ids(view.vendors[0]), (std::vector<std::string>{"a-orphan", "c-model"}));
    EXPECT_EQ(view.model_count, 4u);
}

// The same name under two vendors appears under both, and the unknown vendor 7 sends x to 其他,
// which ranks last.
TEST(MarketVendors, EqualRanksKeepTheSiteOrder) {
    api::RawPricing p;
    p.vendors = {{1, "First"}, {2, "Second"}};
    p.data = {token_model("same", 2, 1), token_model("same", 1, 1), token_model("x", 7, 1)};
    auto view = build_market_view(p, {});
    // "same" sits first in the model order, so both its vendors share rank 0 and keep their order.
    EXPECT_EQ(vendor_names(view), (std::vector<std::string>{"First", "Second", "其他"}));
}

// Input order does not decide the ranking: glm-4.6 comes first in the data yet its vendor is last,
// and gpt-4o's ratio of 9 does not lift it above gpt-5.
TEST(MarketVendors, FollowTheModelOrderOfTheirModels) {
    api::RawPricing p;
    p.vendors = {{1, "Other"}, {2, "Anthropic"}, {3, "OpenAI"}};
    p.data = {token_model("glm-4.6", 1, 1), token_model("claude-opus-4-1", 2, 1), token_model("gpt-4o", 3, 9),
              token_model("gpt-5", 3, 1), token_model("claude-sonnet-4-5", 2, 1)};
    auto view = build_market_view(p, {});
    EXPECT_EQ(vendor_names(view), (std::vector<std::string>{"OpenAI", "Anthropic", "Other"}));
    // The current generation first, whatever the price; the more capable tier first.
    EXPECT_EQ(model_ids(view.vendors[0]), (std::vector<std::string>{"gpt-5", "gpt-4o"}));
    EXPECT_EQ(model_ids(view.vendors[1]), (std::vector<std::string>{"claude-opus-4-1", "claude-sonnet-4-5"}));
    // The codex flag is set for gpt-5 and not for the first Claude model.
    EXPECT_TRUE(view.vendors[0].models[0].codex);
    EXPECT_FALSE(view.vendors[1].models[0].codex);
}

// The per-call model at 10 comes first, then ratios 3 and 1, and last the model with a negative
// ratio, which has no price.
TEST(MarketVendors, ModelsInsideAVendorDearerFirst) {
    // One family and one generation: only the price separates them.
    api::RawPricing p;
    p.vendors = {{1, "V"}};
    api::RawModel call;
    call.model_name = "m-call";
    call.vendor_id = 1;
    call.quota_type = 1;
    call.model_price = 10;
    p.data = {token_model("m-cheap", 1, 1), token_model("m-negative", 1, -1), token_model("m-dear", 1, 3), call};
    auto view = build_market_view(p, {});
    EXPECT_EQ(model_ids(view.vendors.at(0)), (std::vector<std::string>{"m-call", "m-dear", "m-cheap", "m-negative"}));
}

// The unnamed model is dropped, and of the 3001 named models the count stops at 3000.
TEST(MarketVendors, AtMostThreeThousandModels) {
    api::RawPricing p;
    for (int i = 0; i < 3001; ++i) p.data.push_back(token_model("m" + std::to_string(i), 0, 1));
    p.data.insert(p.data.begin(), token_model("", 0, 1));
    auto view = build_market_view(p, {});
    EXPECT_EQ(view.model_count, 3000u);
}

// The tiered model with ratio 0 still shows input 3.0 from its first tier, and its output is null
// because no c term appears. Its cache is null at the model level but 1.0 in the second tier,
// since model-level prices come from the first tier. CNY with usd_rate 7 writes rate 7.0.
TEST(MarketDocument, WritesTheWindowShape) {
    api::RawPricing p;
    p.group_ratio = {{"default", 1}};
    p.vendors = {{1, "V"}};
    api::RawModel call;
    call.model_name = "v-call";
    call.vendor_id = 1;
    call.quota_type = 1;
    call.model_price = 0.5;
    auto tiered = token_model("v-tiered", 1, 0);
    tiered.billing_mode = "tiered_expr";
    tiered.billing_expr = R"(len <= 100 ? tier("a", p*3) : tier("b", p*6+cr*1))";
    p.data = {call, tiered};
    service::SiteStatus site;
    site.quota_display_type = "CNY";
    site.usd_exchange_rate = 7;
    EXPECT_EQ(json::write_compact(market_view_to_json(build_market_view(p, site))),
              R"({"currency":{"symbol":"¥","rate":7.0,"tokens":false},)"
              R"("groups":[{"name":"default","desc":"","ratio":1.0}],"vendors":[{"name":"V","models":[)"
              R"({"id":"v-tiered","description":"","kind":"tokens","input":3.0,"output":null,"cache":null,)"
              R"("cacheWrite":null,"perCall":null,"tiers":[{"upTo":100,"input":3.0,"output":null,"cache":null,)"
              R"("cacheWrite":null},{"upTo":null,"input":6.0,"output":null,"cache":1.0,"cacheWrite":null}],)"
              R"("groups":[],"codex":false},)"
              R"({"id":"v-call","description":"","kind":"request","input":null,"output":null,"cache":null,)"
              R"("cacheWrite":null,"perCall":0.5,"tiers":[],"groups":[],"codex":false}]}],"modelCount":2})");

    // Empty pricing with default site settings gives $ at rate 1 and empty lists.
    EXPECT_EQ(json::write_compact(market_view_to_json(build_market_view({}, {}))),
              R"({"currency":{"symbol":"$","rate":1.0,"tokens":false},"groups":[],"vendors":[],"modelCount":0})");
}

}  // namespace
}  // namespace vorn::market
