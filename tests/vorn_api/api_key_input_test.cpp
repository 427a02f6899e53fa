// The key form's checks, the quota conversion, the allow-list and the token body.
#include "vorn_api/api_key_input.hpp"
#include "account_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vorn::api {
namespace {

using testing::FakeReply;

// Builds the invalid_input error that the form checks return, so expected values read like the
// messages.
AppError invalid(std::string message) { return AppError{"invalid_input", std::move(message)}; }

// Concatenates n copies of piece; an n of 0 or less gives an empty string.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(ApiKeyName, TrimmedAndMeasuredInUtf8Bytes) {
    // The limit is 50 UTF-8 bytes after trimming. 16 three-byte characters make 48 and pass, 17
    // make 51 and fail, and so do 51 ASCII letters.
    const AppError too_long = invalid("名称过长（最多 16 个汉字或 50 个英文字符）。");
    struct Case {
        std::string name;
        Result<std::string> want;
    } cases[] = {
        {"  my key \n", std::string("my key")},
        {repeat("汉", 16), repeat("汉", 16)},
        {repeat("汉", 17), fail(too_long)},
        {repeat("a", 50), repeat("a", 50)},
        {" " + repeat("a", 50) + " ", repeat("a", 50)},
        {repeat("a", 51), fail(too_long)},
        {"a\tb", fail(too_long)},
        {"a\x7f" "b", fail(too_long)},
        {"a\u0085b", fail(too_long)},  // a C1 control, not white space at the ends
        {"a\u00a0b", std::string("a\u00a0b")},
        {"   ", fail(invalid("请输入密钥名称。"))},
        {"\u3000", fail(invalid("请输入密钥名称。"))},
        {"", fail(invalid("请输入密钥名称。"))},
    };
    // A tab, DEL or C1 control inside the name gets the same too-long message, while an inner
    // no-break space is kept. A name that is blank after trimming, including one that is only an
    // ideographic space, asks for a name.
    for (const auto& c : cases) {
        auto got = check_key_name(c.name);
        // Success must match both ways; then either the value or the error is compared.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) EXPECT_EQ(*got, *c.want) << c.name;
        else EXPECT_EQ(got.error(), c.want.error()) << c.name;
    }
}

TEST(ApiKeyExpiry, MustLieMoreThanThirtySecondsAheadUnlessUnchanged) {
    // Times are in seconds. The expiry must lie more than 30 ahead of now, so now+30 fails and
    // now+31 passes.
    const std::int64_t now = 1'700'000'000;
    const AppError past = invalid("过期时间需晚于当前时间。");
    struct Case {
        std::optional<std::int64_t> expires_at;
        std::optional<std::int64_t> current;
        Result<std::int64_t> want;
    } cases[] = {
        {std::nullopt, std::nullopt, std::int64_t(-1)},
        {now + 30, std::nullopt, fail(past)},
        {now + 31, std::nullopt, now + 31},
        {now - 100, now - 100, now - 100},  // an unchanged past expiry on update
        {now - 100, now - 99, fail(past)},
        {-1, std::nullopt, fail(past)},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt, std::numeric_limits<std::int64_t>::max()},
    };
    // No expiry maps to -1, while an explicit -1 is refused like any past time. A past expiry
    // passes only when it equals the token's current one, and the largest int64 passes without
    // overflow.
    for (const auto& c : cases) {
        auto got = check_key_expiry(c.expires_at, now, c.current);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) EXPECT_EQ(*got, *c.want);
        else EXPECT_EQ(got.error(), c.want.error());
    }
}

TEST(ApiKeyQuota, AmountBoundsAndConversionByDisplayType) {
    const AppError bad = invalid("请输入正确的额度。");
    // Negative amounts, amounts above 1e9, NaN and infinity are refused, while 0, 1e9 and
    // fractions pass.
    for (double amount : {-1.0, -0.0001, 1e9 + 1, std::nan(""), HUGE_VAL})
        EXPECT_EQ(check_key_amount(amount).error(), bad) << amount;
    for (double amount : {0.0, 1e9, 0.5}) EXPECT_TRUE(check_key_amount(amount)) << amount;

    // Builds a site status that sets only the four fields the conversion reads.
    auto site = [](std::string type, double per_unit, double usd, double custom) {
        service::SiteStatus s;
        s.quota_display_type = std::move(type);
        s.quota_per_unit = per_unit;
        s.usd_exchange_rate = usd;
        s.custom_currency_exchange_rate = custom;
        return s;
    };
    struct Case {
        const char* what;
        double amount;
        service::SiteStatus site;
        std::int64_t quota;
    } cases[] = {
        {"USD default", 2, site("USD", 500000, 1, 1), 1'000'000},
        {"unknown type counts as USD", 2, site("usd", 500000, 7, 1), 1'000'000},
        {"CNY rate 7", 7, site("CNY", 500000, 7, 1), 500'000},
        {"CNY rate 0 taken as 1", 7, site("CNY", 500000, 0, 1), 3'500'000},
        {"CUSTOM rate", 10, site("CUSTOM", 500000, 7, 4), 1'250'000},
        {"CUSTOM negative rate taken as 1", 1, site("CUSTOM", 500000, 7, -2), 500'000},
        {"TOKENS unconverted, rounded", 2.5, site("TOKENS", 500000, 7, 4), 3},
        {"per unit 0 taken as 500000", 1, site("USD", 0, 1, 1), 500'000},
        {"halves away from zero", 0.5, site("USD", 1, 1, 1), 1},
        {"above the range saturates", 1e9, site("USD", 1e300, 1, 1), std::numeric_limits<std::int64_t>::max()},
        {"not a number gives 0", 0, site("USD", HUGE_VAL, 1, 1), 0},
        {"CNY rate below 1", 1, site("CNY", 500000, 0.5, 1), 1'000'000},
    };
    // quota is amount divided by the rate times per_unit, rounded half away from zero. CNY 7 at
    // rate 7 gives 500000 and CUSTOM 10 at rate 4 gives 1250000. A rate of 0 or below falls back
    // to 1, and a per_unit of 0 to 500000. A CNY rate of 0.5 doubles the result to 1000000. An
    // unknown type such as lowercase usd counts as USD. TOKENS takes the amount as is, rounding
    // 2.5 to 3. Overflow saturates at int64 max, and NaN gives 0.
    for (const auto& c : cases) EXPECT_EQ(amount_to_quota(c.amount, c.site), c.quota) << c.what;
}

TEST(ApiKeyModelLimits, TrimmedDistinctPrintableAsciiAtMostThreeHundred) {
    // Entries are trimmed, empties dropped and exact repeats removed, keeping first-seen order.
    // Case matters, so GPT-5 stays next to gpt-5.
    auto got = check_model_limits({" gpt-5 ", "", "gpt-5", "  ", "claude-opus-4-1", "GPT-5"});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::string>{"gpt-5", "claude-opus-4-1", "GPT-5"}));

    const AppError bad = invalid("模型限制里有无法识别的模型名称。");
    // A comma, a space, a tab, non-ASCII text or a name longer than 120 characters makes the whole
    // list fail.
    for (std::string name : {std::string("a,b"), std::string("a b"), std::string("模型"), std::string("a\tb"),
                             repeat("m", 121)})
        EXPECT_EQ(check_model_limits({"ok", name}).error(), bad) << name;
    EXPECT_TRUE(check_model_limits({repeat("m", 120)}));

    std::vector<std::string> many;
    // The cap counts distinct names: 300 names plus a repeat pass, and a 301st distinct name
    // fails.
    for (int i = 0; i < 300; ++i) many.push_back("m" + std::to_string(i));
    many.push_back("m0");  // a repeat does not count
    EXPECT_TRUE(check_model_limits(many));
    many.push_back("m300");
    EXPECT_EQ(check_model_limits(many).error(), invalid("模型限制最多 300 个。"));
}

TEST(ApiKeyAllowIps, AcceptsAddressesAndNetworksJoinedByLineFeeds) {
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {"1.2.3.4，10.0.0.0/8\n::1;2001:db8::/32, 192.168.1.1/+24", "1.2.3.4\n10.0.0.0/8\n::1\n2001:db8::/32\n192.168.1.1/+24"},
        {"1.2.3.4\r\n1.2.3.4 1.2.3.4/32", "1.2.3.4\n1.2.3.4/32"},  // exact repeats dropped, other forms kept
        {"::ffff:1.2.3.4/128", "::ffff:1.2.3.4/128"},
        {"10.0.0.1/0", "10.0.0.1/0"},
        {"\u30001.2.3.4\u3000", "1.2.3.4"},  // ideographic space trimmed
    };
    for (const auto& c : cases) {
        // Entries may be split by full-width or ASCII commas, semicolons, spaces, tabs and line
        // breaks including CRLF, and come back joined by line feeds in input order. Only exact
        // repeats are dropped. A prefix with a plus sign, or one with host bits set, is kept as
        // written.
        auto got = parse_allow_ips(c.text);
        ASSERT_TRUE(got) << c.text << " " << got.error();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(ApiKeyAllowIps, RefusesBadAddressesAndPrefixesNamingTheEntry) {
    // Both messages quote the offending entry.
    auto format = [](std::string e) { return invalid("IP 白名单里的“" + e + "”格式不正确。"); };
    auto prefix = [](std::string e) { return invalid("IP 白名单里的“" + e + "”网段写法不正确。"); };
    struct Case {
        std::string text;
        AppError want;
    } cases[] = {
        {"1.2.3.4 example.com", format("example.com")},
        {"1.2.3", format("1.2.3")},
        {"127.1", format("127.1")},  // shorthands some systems' parsers take
        {"0x7f.0.0.1", format("0x7f.0.0.1")},
        {"010.0.0.1", format("010.0.0.1")},
        {"1::2::3", format("1::2::3")},
        {"256.1.1.1", format("256.1.1.1")},
        {"[::1]", format("[::1]")},
        {"fe80::1%eth0", format("fe80::1%eth0")},
        {"1.2.3.4/33", prefix("1.2.3.4/33")},
        {"::1/129", prefix("::1/129")},
        {"1.2.3.4/", prefix("1.2.3.4/")},
        {"1.2.3.4/+", prefix("1.2.3.4/+")},
        {"1.2.3.4/-1", prefix("1.2.3.4/-1")},
        {"1.2.3.4/8/8", prefix("1.2.3.4/8/8")},
        {"1.2.3.4/99999999999999999999", prefix("1.2.3.4/99999999999999999999")},
        {repeat("汉", 45), format(repeat("汉", 40))},  // shown cut to 40 characters
    };
    // The first bad entry is named. Shorthand, leading-zero or hex IPv4, a doubled ::, an octet
    // above 255, brackets and a zone id are format errors. A prefix that is too large, empty, a
    // bare sign, negative, repeated or overlong is a prefix error. An overlong entry is quoted cut
    // to 40 characters.
    for (const auto& c : cases) {
        auto got = parse_allow_ips(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.want) << c.text;
    }
}

TEST(ApiKeyAllowIps, AtMostOneHundredDistinctEntries) {
    // 100 distinct addresses plus a repeat pass because only distinct entries count, and a 101st
    // distinct address fails.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "10.0.0." + std::to_string(i) + "\n";
    text += "10.0.0.0\n";  // a repeat
    EXPECT_TRUE(parse_allow_ips(text));
    text += "10.0.1.0";
    EXPECT_EQ(parse_allow_ips(text).error(), invalid("IP 白名单最多 100 条。"));
}

TEST(TokenBody, NineMembersInOrder) {
    ValidatedKeyInput v;
    v.name = "k";
    v.group = "auto";
    v.expired_time = -1;
    v.remain_quota = 500000;
    v.model_limits = {"gpt-5", "o3"};
    v.allow_ips = "1.2.3.4\n::1";
    v.cross_group_retry = true;
    // The keys have to appear in this order. The model limits are joined by commas and enabled
    // because the list isn't empty, and allow_ips keeps its line feeds.
    EXPECT_EQ(json::write_compact(build_token_body(v)),
              R"({"name":"k","unlimited_quota":false,"remain_quota":500000,"expired_time":-1,"group":"auto",)"
              R"("model_limits_enabled":true,"model_limits":"gpt-5,o3","allow_ips":"1.2.3.4\n::1","cross_group_retry":true})");

    struct Case {
        const char* what;
        std::string group;
        bool unlimited;
        std::int64_t quota;
        bool retry;
        std::int64_t body_quota;
        bool body_retry;
    } cases[] = {
        {"unlimited sends 0", "auto", true, 99, true, 0, true},
        {"negative quota sends 0", "auto", false, -5, false, 0, false},
        {"retry only for exactly auto", "Auto", false, 1, true, 1, false},
        {"retry off stays off", "auto", false, 1, false, 1, false},
    };
    // Unlimited or negative quotas are sent as 0. Retry is sent only when asked for and the group
    // is exactly auto. An empty model list is sent disabled, as an empty string.
    for (const auto& c : cases) {
        ValidatedKeyInput w;
        w.group = c.group;
        w.unlimited = c.unlimited;
        w.remain_quota = c.quota;
        w.cross_group_retry = c.retry;
        const json::object body = build_token_body(w);
        EXPECT_EQ(body.at("remain_quota").as_int64(), c.body_quota) << c.what;
        EXPECT_EQ(body.at("cross_group_retry").as_bool(), c.body_retry) << c.what;
        EXPECT_EQ(body.at("unlimited_quota").as_bool(), c.unlimited) << c.what;
        EXPECT_FALSE(body.at("model_limits_enabled").as_bool()) << c.what;
        EXPECT_EQ(body.at("model_limits").as_string(), "") << c.what;
    }
}

struct KeyFormFixture : testing::AccountFixture {
    KeyFormFixture() {
        // The site offers the groups default and vip, and counts CNY at rate 7 with 500000 quota
        // per unit.
        fake.on("GET", "/api/user/self/groups",
                FakeReply::ok(json::object{{"default", json::object{{"desc", "默认"}}}, {"vip", json::object{}}}));
        fake.on("GET", "/api/status",
                FakeReply::ok(json::object{{"quota_per_unit", 500000}, {"quota_display_type", "CNY"},
                                           {"usd_exchange_rate", 7}}));
    }
    // Current time in whole seconds from the fixture's clock, the unit the expiry check takes.
    std::int64_t now() const { return clock->now_millis() / 1000; }
};

// A valid form apart from its group. The name is padded, the model limits hold a repeat and an
// empty entry, and the two addresses are split by a full-width comma.
ApiKeyInput form(std::string group) {
    ApiKeyInput in;
    in.name = " 我的密钥 ";
    in.group = std::move(group);
    in.amount = 7;
    in.model_limits = {"gpt-5", "gpt-5", ""};
    in.allow_ips = "1.2.3.4，5.6.7.8";
    in.cross_group_retry = true;
    return in;
}

TEST(ValidateApiKeyInput, BuildsTheRecordFromTheFormAndTheSite) {
    KeyFormFixture f;
    ApiKeyInput in = form("vip");
    in.expires_at = f.now() + 3600;
    // Amount 7 at CNY rate 7 converts to 500000. The name is trimmed, the models reduced to one,
    // and the addresses joined by a line feed.
    auto got = validate_api_key_input(*f.service, f.session, in, nullptr);
    ASSERT_TRUE(got) << got.error();
    ValidatedKeyInput want{"我的密钥", "vip", f.now() + 3600, 500000, false, {"gpt-5"}, "1.2.3.4\n5.6.7.8", true};
    EXPECT_EQ(*got, want);
    // The groups are fetched once, with the fixture session's cookie.
    ASSERT_EQ(f.fake.requests_to("/api/user/self/groups").size(), 1u);
    EXPECT_EQ(*f.fake.requests_to("/api/user/self/groups")[0].header("cookie"), "session=c00kie");
}

TEST(ValidateApiKeyInput, UnlimitedSkipsTheAmountAndTheSiteStatus) {
    KeyFormFixture f;
    ApiKeyInput in = form("default");
    in.unlimited = true;
    in.amount = -1;
    // An unlimited key never checks the amount, so -1 is accepted, and the site status is never
    // requested.
    auto got = validate_api_key_input(*f.service, f.session, in, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->remain_quota, 0);
    EXPECT_TRUE(got->unlimited);
    EXPECT_TRUE(f.fake.requests_to("/api/status").empty());
    const json::object body = build_token_body(*got);
    EXPECT_EQ(body.at("remain_quota").as_int64(), 0);
    EXPECT_TRUE(body.at("unlimited_quota").as_bool());
}

TEST(ValidateApiKeyInput, GroupMustBeOfferedUnlessAnUpdateKeepsIt) {
    KeyFormFixture f;
    Token current;
    current.group = "retired";
    current.expired_time = f.now() - 10;
    ApiKeyInput in = form("retired");
    in.expires_at = current.expired_time;  // unchanged expiry in the past

    // retired isn't among the offered groups, so creating a key with it fails with not_found.
    auto created = validate_api_key_input(*f.service, f.session, in, nullptr);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), AppError::make("not_found", "所选分组当前不可用，请重新选择。"));

    // Passing the current token lets its unchanged group and unchanged past expiry through.
    auto updated = validate_api_key_input(*f.service, f.session, in, &current);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->group, "retired");
    EXPECT_EQ(updated->expired_time, current.expired_time);

    in.group = "VIP";  // compared exactly
    // Group names are matched case-sensitively, so VIP doesn't match vip.
    EXPECT_EQ(validate_api_key_input(*f.service, f.session, in, nullptr).error().code, "not_found");
}

TEST(ValidateApiKeyInput, ChecksRunInOrderAndTheFirstFailureWins) {
    struct Case {
        const char* what;
        std::function<void(ApiKeyInput&)> edit;
        std::vector<FakeReply> groups;
        AppError want;
        bool session_kept;
    } cases[] = {
        {"bad name before the groups are asked", [](ApiKeyInput& in) { in.name = " "; }, {},
         invalid("请输入密钥名称。"), true},
        {"groups refused drops the session", [](ApiKeyInput&) {}, {FakeReply::json(401, json::object{})},
         AppError::make("unauthorized", "登录已失效，请重新登录。"), false},
        {"groups in another shape", [](ApiKeyInput&) {}, {FakeReply::ok(json::array{"vip"})},
         AppError::make("server", "网站返回的分组格式和预期不一致。"), true},
        {"expiry before amount", [](ApiKeyInput& in) { in.expires_at = 1; in.amount = -1; }, {},
         invalid("过期时间需晚于当前时间。"), true},
        {"amount before models", [](ApiKeyInput& in) { in.amount = 2e9; in.model_limits = {"a b"}; }, {},
         invalid("请输入正确的额度。"), true},
        {"models before addresses", [](ApiKeyInput& in) { in.model_limits = {"a b"}; in.allow_ips = "x"; }, {},
         invalid("模型限制里有无法识别的模型名称。"), true},
        {"addresses last", [](ApiKeyInput& in) { in.allow_ips = "1.2.3.4/33"; }, {},
         invalid("IP 白名单里的“1.2.3.4/33”网段写法不正确。"), true},
    };
    // Each case gets a fresh fixture and keeps the fixture's groups reply unless it scripts its
    // own. The checks run in the order name, groups, expiry, amount, model limits and addresses.
    // Only a 401 for the groups drops the session.
    for (const auto& c : cases) {
        KeyFormFixture f;
        if (!c.groups.empty()) f.fake.on("GET", "/api/user/self/groups", c.groups);
        ApiKeyInput in = form("vip");
        c.edit(in);
        auto got = validate_api_key_input(*f.service, f.session, in, nullptr);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
        EXPECT_EQ(f.signed_in(), c.session_kept) << c.what;
    }
}

}  // namespace
}  // namespace vorn::api
