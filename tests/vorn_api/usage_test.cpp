// The log query, the quota used, filter texts, cost texts and the log detail.
#include "vorn_api/usage.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::WebFixture;

// The query always starts with type=2 and end_timestamp. start_timestamp is added only when
// positive. The model and token names follow in that order, only when non-empty, and are not
// trimmed.
TEST(LogQuery, PairsInOrderOnlyWhenGiven) {
    EXPECT_EQ(build_log_query("", "", 0, 1700), (QueryPairs{{"type", "2"}, {"end_timestamp", "1700"}}));
    EXPECT_EQ(build_log_query(" gpt 5 ", "我的 key", 1, 1700),
              (QueryPairs{{"type", "2"}, {"end_timestamp", "1700"}, {"start_timestamp", "1"},
                          {"model_name", " gpt 5 "}, {"token_name", "我的 key"}}));
    // query_text percent-encodes reserved characters, so & and = inside a model name become %26
    // and %3D. A start of -5 is left out.
    EXPECT_EQ(query_text(build_log_query("a&b=c", "", -5, 9)), "?type=2&end_timestamp=9&model_name=a%26b%3Dc");
}

// The used quota is read from the stat reply. Fractions are cut toward zero and values beyond
// int64 clamp to its maximum. A missing quota, a text quota or non-object data reads as 0 rather
// than failing; only session, refusal and envelope problems fail.
TEST(QuotaUsed, ReadsTheStatReplyOfTheRange) {
    struct Case {
        const char* what;
        FakeReply reply;
        Result<std::int64_t> want;
    } cases[] = {
        {"integer", FakeReply::ok(json::object{{"quota", 1234}}), std::int64_t(1234)},
        {"fraction cut", FakeReply::ok(json::object{{"quota", 12.9}}), std::int64_t(12)},
        {"above the range", FakeReply::ok(json::object{{"quota", std::uint64_t(1) << 63}}),
         std::numeric_limits<std::int64_t>::max()},
        {"huge fraction", FakeReply::ok(json::object{{"quota", 1e30}}), std::numeric_limits<std::int64_t>::max()},
        {"no quota", FakeReply::ok(json::object{{"rpm", 3}}), std::int64_t(0)},
        {"quota as text", FakeReply::ok(json::object{{"quota", "12"}}), std::int64_t(0)},
        {"data an array", FakeReply::ok(json::array{json::object{{"quota", 5}}}), std::int64_t(0)},
        {"data null", FakeReply::ok(nullptr), std::int64_t(0)},
        {"rejected session", FakeReply::json(401, json::object{}), fail("unauthorized", "登录已失效，请重新登录。")},
        {"refusal", FakeReply::refusal("查询失败"), fail("server", "查询失败")},
        {"not an envelope", FakeReply::text(502, "<html>"), fail("server", "网站暂时出了点问题，请稍后重试。")},
    };
    // A fresh fixture is used per case. Each case sends exactly one request whose query has start
    // 100 and end 200, leaves out the empty token name, and carries the fixture's user id header.
    for (const auto& c : cases) {
        WebFixture f;
        f.fake.on("GET", "/api/log/self/stat", c.reply);
        auto got = fetch_quota_used(*f.service, f.session, "gpt-5", "", 100, 200);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) EXPECT_EQ(*got, *c.want) << c.what;
        else EXPECT_EQ(got.error(), c.want.error()) << c.what;
        auto sent = f.fake.requests_to("/api/log/self/stat");
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].query, "type=2&end_timestamp=200&start_timestamp=100&model_name=gpt-5") << c.what;
        EXPECT_EQ(*sent[0].header("new-api-user"), "42") << c.what;
    }
}

// Length is counted in characters, not bytes: a hundred three-byte characters pass after trimming,
// and one more fails. A control character inside, such as a tab or U+0080, fails with the same
// error. The trailing newline is trimmed before the check.
TEST(FilterText, TrimmedAtMostOneHundredCharactersNoControls) {
    const AppError bad = AppError::make("invalid_input", "筛选条件过长。");
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "模";
    EXPECT_EQ(*clean_filter_text("  " + hundred + "\n"), hundred);
    EXPECT_EQ(clean_filter_text(hundred + "x").error(), bad);
    EXPECT_EQ(clean_filter_text("a\tb").error(), bad);
    EXPECT_EQ(clean_filter_text("a\u0080b").error(), bad);
    EXPECT_EQ(*clean_filter_text("  gpt-5  "), "gpt-5");
    EXPECT_EQ(*clean_filter_text(""), "");
}

// Reads one field from the JSON text in other. Fractions are cut toward zero, so -0.5 becomes 0
// while -3 is refused. Large values clamp to the int64 maximum. A text value, a missing key, an
// array root, bad JSON or empty text gives nothing.
TEST(NumberField, NonNegativeWholeNumbersOnly) {
    struct Case {
        const char* other;
        std::optional<std::int64_t> want;
    } cases[] = {
        {R"({"cache_tokens": 2.9})", 2},
        {R"({"cache_tokens": -3})", std::nullopt},
        {R"({"cache_tokens": -0.5})", 0},
        {R"({"cache_tokens": 18446744073709551615})", std::numeric_limits<std::int64_t>::max()},
        {R"({"cache_tokens": 1e300})", std::numeric_limits<std::int64_t>::max()},
        {R"({"cache_tokens": "5"})", std::nullopt},
        {R"({"other": 5})", std::nullopt},
        {R"([{"cache_tokens": 5}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_number_field(c.other, "cache_tokens"), c.want) << c.other;
}

// The defaults describe a USD site with 500000 quota per unit and both rates at 1.
service::SiteStatus site_of(std::string type, double per_unit = 500000, double usd = 1, std::string symbol = "",
                            double custom = 1) {
    service::SiteStatus s;
    s.quota_display_type = std::move(type);
    s.quota_per_unit = per_unit;
    s.usd_exchange_rate = usd;
    s.custom_currency_symbol = std::move(symbol);
    s.custom_currency_exchange_rate = custom;
    return s;
}

// With 500000 per unit, 2500 is 0.005 dollars and shows four decimals, 500000 is $1.00, and 1
// falls below 0.0001 so it shows as less than that. The minus sign follows the symbol. A per-unit
// of 0 still gives $1.00 for 500000. TOKENS shows the raw count, CNY multiplies by the exchange
// rate, and CUSTOM with no symbol uses ¤.
TEST(CostText, ByDisplayTypeAndSize) {
    struct Case {
        service::SiteStatus site;
        std::int64_t quota;
        const char* want;
    } cases[] = {
        {site_of("USD"), 1, "<$0.0001"},
        {site_of("USD"), 2500, "$0.0050"},
        {site_of("USD"), 500000, "$1.00"},
        {site_of("USD"), 0, "$0.00"},
        {site_of("USD"), -2500, "$-0.0050"},
        {site_of("USD"), -500000, "$-1.00"},
        {site_of("USD", 0), 500000, "$1.00"},
        {site_of("TOKENS"), 2500, "2500"},
        {site_of("CNY", 500000, 7), 500000, "¥7.00"},
        {site_of("CNY", 500000, 0), 500000, "¥0.00"},  // the rate is used as sent here
        {site_of("CUSTOM", 500000, 1, "", 2), 500000, "¤2.00"},
        {site_of("CUSTOM", 500000, 1, "€", 0.5), 500000, "€0.50"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_cost(c.site, c.quota), c.want) << c.want;
}

// Digit grouping turns negatives into 0. Prices keep two to four decimals, show as less than
// 0.0001 below that, and are multiplied by the currency rate, so 3 at rate 7 is 21.00. Ratios drop
// trailing zeros, and very small ones show as 0x.
TEST(TextFormats, DigitsPricesAndRatios) {
    EXPECT_EQ(group_digits(1234567), "1,234,567");
    EXPECT_EQ(group_digits(999), "999");
    EXPECT_EQ(group_digits(1000), "1,000");
    EXPECT_EQ(group_digits(0), "0");
    EXPECT_EQ(group_digits(-5), "0");
    const market::CurrencyDisplay usd{"$", 1, false};
    EXPECT_EQ(price_text(usd, 3), "$3.00");
    EXPECT_EQ(price_text(usd, 0.125), "$0.125");
    EXPECT_EQ(price_text(usd, 0.1234), "$0.1234");
    EXPECT_EQ(price_text(usd, 0.00001), "<$0.0001");
    EXPECT_EQ(price_text(usd, 0), "$0.00");
    EXPECT_EQ(price_text({"¥", 7, false}, 3), "¥21.00");
    EXPECT_EQ(per_million_text(usd, 15), "$15.00 / 百万");
    EXPECT_EQ(ratio_text(1), "1x");
    EXPECT_EQ(ratio_text(0.85), "0.85x");
    EXPECT_EQ(ratio_text(10), "10x");
    EXPECT_EQ(ratio_text(0.00001), "0x");
}

// Display settings for a dollar site and for a tokens site; the tokens one hides prices in the
// pricing section.
const market::CurrencyDisplay kUsd{"$", 1, false};
const market::CurrencyDisplay kTokens{"", 1, true};

// A log row with a fixed model and token counts; other holds the JSON extras each test varies. Its
// 300 output tokens drive the speeds checked below.
RawLog row_with(std::string other) {
    RawLog r;
    r.model_name = "claude-sonnet-4-5";
    r.prompt_tokens = 1234567;
    r.completion_tokens = 300;
    r.other = std::move(other);
    return r;
}

// at() makes a missing section throw and fail the test instead of reading out of range.
const DetailSection& section(const LogDetail& d, std::size_t i) { return d.sections.at(i); }

// With nothing in other, the overview shows only the model and the stream mode. The token section
// holds input and output grouped by thousands, and billing holds just the given total.
TEST(LogDetail, EmptyOtherGivesOverviewTokensAndTotalOnly) {
    RawLog r = row_with("");
    const LogDetail d = describe_log_detail(r, "$0.01", kUsd);
    const LogDetail want{
        std::nullopt,
        "",
        {{"概览", {{"模型", "claude-sonnet-4-5"}, {"方式", "非流式"}}},
         {"Token 明细", {{"输入", "1,234,567"}, {"输出", "300"}}},
         {"计费详情", {{"总费用", "$0.01"}}}},
        0};
    EXPECT_EQ(d, want);
}

// Overview texts from the row and from other are trimmed. The real model appears because
// is_model_mapped is true. A use_time of 95 seconds reads as 1 minute 35 seconds, and the
// first-token time of 1500 ms reads as 1.5 seconds.
TEST(LogDetail, OverviewRowsFromTheRowAndOther) {
    RawLog r = row_with(R"({"is_model_mapped": true, "upstream_model_name": "  claude-x  ", "group": "vip",
                            "reasoning_effort": " xhigh ", "frt": 1500})");
    r.request_id = "  req-1  ";
    r.token_name = "我的密钥";
    r.ip = " 10.0.0.1 ";
    r.is_stream = true;
    r.use_time = 95;
    const LogDetail d = describe_log_detail(r, "$1.00", kUsd);
    const std::vector<DetailRow> want{{"请求 ID", "req-1"}, {"模型", "claude-sonnet-4-5"}, {"实际模型", "claude-x"},
                                      {"密钥", "我的密钥"}, {"分组", "vip"}, {"方式", "流式"},
                                      {"用时", "1 分 35 秒（首字 1.5 秒）"}, {"推理强度", "极高"},
                                      {"IP 地址", "10.0.0.1"}};
    EXPECT_EQ(section(d, 0).rows, want);
    EXPECT_EQ(d.speed, 3);  // 300 / 95 = 3.16
}

TEST(LogDetail, DurationFirstTokenNoteAndEffortWords) {
    struct Case {
        std::int64_t use_time;
        bool stream;
        const char* other;
        std::optional<std::string> duration;
        std::optional<std::string> effort;
    } cases[] = {
        {0, true, R"({"frt": 1500})", std::nullopt, std::nullopt},
        {59, false, R"({"frt": 1500})", "59 秒", std::nullopt},  // no note when not streamed
        {60, true, R"({"frt": 2000, "reasoning_effort": "minimal"})", "1 分（首字 2 秒）", "最低"},
        {3600, true, R"({"frt": 3600000})", "60 分", std::nullopt},
        {61, true, R"({"frt": 0, "reasoning_effort": "turbo-mode-extreme-reasoning"})", "1 分 1 秒",
         "turbo-mode-extreme-r"},
        {5, true, R"({"frt": 50.9, "reasoning_effort": "  "})", "5 秒（首字 0.1 秒）", std::nullopt},
    };
    for (const auto& c : cases) {
        RawLog r = row_with(c.other);
        r.use_time = c.use_time;
        r.is_stream = c.stream;
        const LogDetail d = describe_log_detail(r, "", kUsd);
        std::optional<std::string> duration, effort;
        for (const auto& row : section(d, 0).rows) {
            if (row.label == "用时") duration = row.value;
            if (row.label == "推理强度") effort = row.value;
        }
        EXPECT_EQ(duration, c.duration) << c.other;
        EXPECT_EQ(effort, c.effort) << c.other;
    }
    // Without a use time there is no output speed.
    RawLog r = row_with("");
    r.use_time = 0;
    EXPECT_FALSE(describe_log_detail(r, "", kUsd).speed);
}

// The group comes from other, trimmed, when the row has none. An is_model_mapped given as the text
// "true" does not show the real model.
TEST(LogDetail, GroupFallsBackToOtherAndMappedModelNeedsTrue) {
    RawLog r = row_with(R"({"group": "  svip ", "is_model_mapped": "true", "upstream_model_name": "x"})");
    const LogDetail d = describe_log_detail(r, "", kUsd);
    EXPECT_EQ(section(d, 0).rows, (std::vector<DetailRow>{{"模型", "claude-sonnet-4-5"}, {"分组", "svip"}, {"方式", "非流式"}}));
}

// The 5-minute write count wins over the plain count when both are set. Unit prices are 2 dollars
// per million times the ratios. Model ratio 1.5 gives $3.00 input; times 5 gives $15.00 output,
// times 0.1 gives $0.30 cache read, and times 1.25 gives $3.75 for writes. Speed is 300 tokens
// over 10 seconds.
TEST(LogDetail, CacheWritesPreferTheTimedCounts) {
    RawLog r = row_with(R"({"model_ratio": 1.5, "completion_ratio": 5, "cache_tokens": 1000, "cache_ratio": 0.1,
                            "cache_creation_tokens_5m": 100, "cache_creation_tokens": 300,
                            "cache_creation_ratio": 1.25, "cache_creation_ratio_5m": 1.25, "cache_creation_ratio_1h": 2})");
    r.use_time = 10;
    const LogDetail d = describe_log_detail(r, "$0.02", kUsd);
    EXPECT_EQ(d.write_tokens, 100);
    EXPECT_EQ(section(d, 1).rows, (std::vector<DetailRow>{{"输入", "1,234,567"}, {"输出", "300"}, {"缓存读取", "1,000"},
                                                           {"缓存写入（5 分钟）", "100"}, {"输出速度", "30 tokens / 秒"}}));
    EXPECT_EQ(section(d, 2).rows,
              (std::vector<DetailRow>{{"计费方式", "按量计费"}, {"输入单价", "$3.00 / 百万"}, {"输出单价", "$15.00 / 百万"},
                                      {"缓存读取单价", "$0.30 / 百万"}, {"缓存写入单价（5 分钟）", "$3.75 / 百万"},
                                      {"总费用", "$0.02"}}));
    EXPECT_EQ(d.summary, "$3.00 / $15.00");

    // With only the plain count, that count is used and labelled without a duration. Ratio 1 at
    // 1.25 gives $2.50.
    RawLog plain = row_with(R"({"model_ratio": 1, "cache_creation_tokens": 300, "cache_creation_ratio": 1.25})");
    const LogDetail p = describe_log_detail(plain, "$0", kUsd);
    EXPECT_EQ(p.write_tokens, 300);
    EXPECT_EQ(section(p, 1).rows.back(), (DetailRow{"缓存写入", "300"}));
    EXPECT_EQ(section(p, 2).rows.at(3), (DetailRow{"缓存写入单价", "$2.50 / 百万"}));
}

// A positive model_price selects per-call pricing; otherwise a non-negative model_ratio selects
// per-token pricing. A tokens display leaves out prices and the summary. A valid user group ratio
// is shown in place of the group ratio, and a negative one falls back to it. A text completion
// ratio counts as 1. Tiered mode shows the trimmed tier, or a fallback text when the tier is not
// text.
TEST(LogDetail, PricingFormsAndGroupRatios) {
    struct Case {
        const char* what;
        const char* other;
        market::CurrencyDisplay currency;
        std::vector<DetailRow> rows;
        std::string summary;
    } cases[] = {
        {"per call", R"({"model_price": 0.02, "model_ratio": 3, "group_ratio": 1})", kUsd,
         {{"计费方式", "按次计费"}, {"每次价格", "$0.02"}, {"分组倍率", "1x"}, {"总费用", "C"}}, "按次 $0.02"},
        {"per call in tokens", R"({"model_price": 0.02, "group_ratio": 1})", kTokens,
         {{"计费方式", "按次计费"}, {"分组倍率", "1x"}, {"总费用", "C"}}, ""},
        {"ratio in tokens", R"({"model_ratio": 1.5, "user_group_ratio": 0.8, "group_ratio": 1})", kTokens,
         {{"计费方式", "按量计费"}, {"模型倍率", "1.5x"}, {"专属倍率", "0.8x"}, {"总费用", "C"}}, ""},
        {"tiered", R"({"billing_mode": " tiered_expr ", "matched_tier": " 长上下文 ", "model_ratio": 1})", kUsd,
         {{"计费方式", "分段计费"}, {"命中阶梯", "长上下文"}, {"总费用", "C"}}, "分段 · 长上下文"},
        {"tiered without a tier", R"({"billing_mode": "tiered_expr", "matched_tier": 3})", kUsd,
         {{"计费方式", "分段计费"}, {"命中阶梯", "无匹配结果"}, {"总费用", "C"}}, "分段 · 无匹配结果"},
        {"zero price falls to the ratio, bad completion ratio counts 1",
         R"({"model_price": 0, "model_ratio": 0.5, "completion_ratio": "4", "user_group_ratio": -1, "group_ratio": 0.85})",
         {"¥", 7, false},
         {{"计费方式", "按量计费"}, {"输入单价", "¥7.00 / 百万"}, {"输出单价", "¥7.00 / 百万"}, {"分组倍率", "0.85x"},
          {"总费用", "C"}},
         "¥7.00 / ¥7.00"},
        {"negative ratio gives no pricing", R"({"model_ratio": -1})", kUsd, {{"总费用", "C"}}, ""},
        {"other an array", R"([{"model_ratio": 1}])", kUsd, {{"总费用", "C"}}, ""},
    };
    // In the yuan case, 0.5 × 2 × 7 gives ¥7.00 for input, and output with its completion ratio
    // counted as 1 gives the same.
    for (const auto& c : cases) {
        const LogDetail d = describe_log_detail(row_with(c.other), "C", c.currency);
        EXPECT_EQ(section(d, 2).rows, c.rows) << c.what;
        EXPECT_EQ(d.summary, c.summary) << c.what;
    }
}

// Model names are cut to 80 characters, and key and group names to 60.
TEST(LogDetail, LongTextsAreCut) {
    RawLog r = row_with("");
    r.model_name = std::string(100, 'm');
    r.token_name = std::string(70, 'k');
    r.group = std::string(70, 'g');
    const LogDetail d = describe_log_detail(r, "", kUsd);
    EXPECT_EQ(section(d, 0).rows.at(0).value, std::string(80, 'm'));
    EXPECT_EQ(section(d, 0).rows.at(1).value, std::string(60, 'k'));
    EXPECT_EQ(section(d, 0).rows.at(2).value, std::string(60, 'g'));
}

}  // namespace
}  // namespace vorn::api
