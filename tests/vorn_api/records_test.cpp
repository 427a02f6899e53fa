// Decoders of the web service's records: defaults, null rules and type checks.
#include "vorn_api/site_status.hpp"
#include "vorn_api/login.hpp"
#include "vorn_api/pricing_record.hpp"
#include "vorn_api/token.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

// A bad document records a non-fatal failure and returns a default value, which the decoders below
// then refuse.
json::value parse_or_die(std::string_view text) {
    auto r = json::parse(text);
    EXPECT_TRUE(r) << text;
    return r ? *r.parsed : json::value();
}

TEST(SiteStatusRecord, DefaultsNullsAndTypes) {
    // An empty object decodes to the defaults: 500000 quota per unit, USD display, and both
    // exchange rates at 1.
    auto empty = service::decode_site_status(json::object{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->quota_per_unit, 500000);
    EXPECT_EQ(empty->quota_display_type, "USD");
    EXPECT_EQ(empty->usd_exchange_rate, 1);
    EXPECT_EQ(empty->custom_currency_exchange_rate, 1);

    // A negative exchange rate is kept as given, and unknown keys at either level are ignored. A
    // null field inside an announcement, such as extra, reads as an empty string. A null api_info
    // reads as an empty list.
    auto full = service::decode_site_status(parse_or_die(R"({
        "system_name": "Vorn", "quota_per_unit": 500000, "usd_exchange_rate": -2.5, "register_enabled": true,
        "announcements": [{"content": "hi", "publishDate": "2026-01-01", "type": null, "extra": null, "x": 1}],
        "api_info": null, "unknown": [1, 2]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->system_name, "Vorn");
    EXPECT_EQ(full->quota_per_unit, 500000.0);
    EXPECT_EQ(full->usd_exchange_rate, -2.5);
    EXPECT_TRUE(full->register_enabled);
    ASSERT_EQ(full->announcements.size(), 1u);
    EXPECT_EQ(full->announcements[0].content, "hi");
    EXPECT_EQ(full->announcements[0].extra, "");
    EXPECT_TRUE(full->api_info.empty());

    // Null is refused for top-level fields such as quota_per_unit and system_name, even though
    // null is accepted inside announcements. Types must match exactly: a numeric string is not a
    // number, and 1 is not a boolean. A document that is not an object, and list elements of the
    // wrong type, are refused as well.
    const char* refused[] = {
        R"(null)",
        R"("text")",
        R"({"quota_per_unit": null})",
        R"({"quota_per_unit": "500000"})",
        R"({"register_enabled": 1})",
        R"({"system_name": null})",
        R"({"quota_display_type": 3})",
        R"({"announcements": ["text"]})",
        R"({"announcements": [null]})",
        R"({"announcements": {}})",
        R"({"announcements": [{"content": 5}]})",
        R"({"api_info": [{"url": true}]})",
    };
    for (const char* text : refused) EXPECT_FALSE(service::decode_site_status(parse_or_die(text))) << text;
}

TEST(TokenRecord, DefaultsNullsAndTypes) {
    // Only id is required. A null key, model_limits or allow_ips becomes empty, a missing name is
    // empty, and a missing status is 0.
    auto minimal = decode_token(parse_or_die(R"({"id": 7, "key": null, "model_limits": null, "allow_ips": null})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->id, 7);
    EXPECT_EQ(minimal->name, "");
    EXPECT_EQ(minimal->key, "");
    EXPECT_EQ(minimal->status, 0);

    // The full signed 64-bit range is accepted: a negative id, and a remain_quota of
    // 9223372036854775807. The unknown "extra" object is ignored.
    auto full = decode_token(parse_or_die(R"({"id": -3, "name": "n", "status": 1, "group": "vip",
        "expired_time": -1, "remain_quota": 9223372036854775807, "unlimited_quota": true, "used_quota": 2,
        "created_time": 3, "accessed_time": 4, "key": "abc", "model_limits_enabled": true,
        "model_limits": "gpt-5", "allow_ips": "1.2.3.4", "cross_group_retry": true, "extra": {}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, -3);
    EXPECT_EQ(full->remain_quota, 9223372036854775807);
    EXPECT_TRUE(full->unlimited_quota);
    EXPECT_TRUE(full->cross_group_retry);
    EXPECT_EQ(full->allow_ips, "1.2.3.4");

    // The id must be present and be a JSON integer within int64. "7", 7.0 and 9223372036854775808
    // (2^63) are all refused. Null is refused for name, status and cross_group_retry, although it
    // is accepted for key. Booleans must be real JSON booleans, and an array is not a token.
    const char* refused[] = {
        R"({})",
        R"({"id": null})",
        R"({"id": "7"})",
        R"({"id": 7.0})",
        R"({"id": 9223372036854775808})",
        R"({"id": 1, "name": null})",
        R"({"id": 1, "status": null})",
        R"({"id": 1, "status": true})",
        R"({"id": 1, "unlimited_quota": 1})",
        R"({"id": 1, "unlimited_quota": "true"})",
        R"({"id": 1, "expired_time": 1.5})",
        R"({"id": 1, "key": 5})",
        R"({"id": 1, "cross_group_retry": null})",
        R"([1, "n"])",
    };
    for (const char* text : refused) EXPECT_FALSE(decode_token(parse_or_die(text))) << text;
}

TEST(PricingRecord, DefaultsNullsAndTypes) {
    // A missing member and an explicit null both give empty collections.
    const char* empty_forms[] = {R"({"success": true})", R"({"data": null, "vendors": null, "group_ratio": null})"};
    for (const char* text : empty_forms) {
        auto p = decode_pricing(parse_or_die(text));
        ASSERT_TRUE(p) << text;
        EXPECT_TRUE(p->data.empty() && p->vendors.empty() && p->group_ratio.empty() && p->usable_group.empty());
    }

    // The two nullable ratios decode differently. A null model_ratio reads as 0, while a null
    // create_cache_ratio stays empty (nullopt). group_ratio keeps document order, vip before
    // default, and is not sorted.
    auto p = decode_pricing(parse_or_die(R"({
        "data": [{"model_name": "m", "model_ratio": null, "vendor_id": 3, "completion_ratio": 2,
                  "cache_ratio": 0.1, "create_cache_ratio": null, "enable_groups": ["a", "b"]}],
        "vendors": [{"id": 3, "name": "V"}],
        "group_ratio": {"vip": 2, "default": 0.5},
        "usable_group": {"vip": "VIP"}})"));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->data.size(), 1u);
    EXPECT_EQ(p->data[0].model_ratio, 0);
    EXPECT_EQ(p->data[0].completion_ratio, 2);
    EXPECT_EQ(p->data[0].cache_ratio, 0.1);
    EXPECT_EQ(p->data[0].create_cache_ratio, std::nullopt);
    EXPECT_EQ(p->group_ratio, (std::vector<std::pair<std::string, double>>{{"vip", 2}, {"default", 0.5}}));

    // A single bad element refuses the whole document. That covers numeric strings, 3.0 given as
    // an id, 2^63 overflowing, mixed-type group lists, a list where an object is required, and the
    // reverse.
    const char* refused[] = {
        R"([])",
        R"({"data": [{"model_ratio": "2"}]})",
        R"({"data": [{"vendor_id": 3.0}]})",
        R"({"data": [{"quota_type": 9223372036854775808}]})",
        R"({"data": [{"enable_groups": ["a", 1]}]})",
        R"({"data": [{"enable_groups": "a"}]})",
        R"({"data": ["m"]})",
        R"({"data": {}})",
        R"({"vendors": [{"id": "3"}]})",
        R"({"group_ratio": {"vip": "2"}})",
        R"({"group_ratio": []})",
        R"({"usable_group": {"vip": 1}})",
    };
    for (const char* text : refused) EXPECT_FALSE(decode_pricing(parse_or_die(text))) << text;
}

TEST(LoginReply, UserAndCookie) {
    // The user needs only an id, and username, display name and group default to empty. The cookie
    // is passed in apart from the data.
    auto ok = parse_login_reply(parse_or_die(R"({"id": 5})"), std::string("abc"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->user, (UserBrief{5, "", "", ""}));
    EXPECT_EQ(ok->cookie, "abc");

    // Valid user data with no cookie gets its own error, not the format error below.
    auto no_cookie = parse_login_reply(parse_or_die(R"({"id": 5, "username": "u"})"), std::nullopt);
    ASSERT_FALSE(no_cookie);
    EXPECT_EQ(no_cookie.error(), AppError::make("server", "登录成功了，但网站没有返回登录凭证，请重试。"));

    const char* unreadable[] = {R"({})", R"({"id": "5"})", R"({"id": 1.5})", R"({"id": 9223372036854775808})",
                                R"({"id": 1, "username": null})", R"({"id": 1, "group": 3})", R"(null)"};
    // Every malformed user record maps to the same fixed format error, even when a cookie is
    // present.
    for (const char* text : unreadable) {
        auto r = parse_login_reply(parse_or_die(text), std::string("abc"));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), AppError::make("server", "网站返回的数据格式和预期不一致。")) << text;
    }
}

// The last usable set-cookie header whose name is exactly "session" wins. The name is
// case-sensitive and allows no space before '='. Headers with an empty value, a byte of 0x80 or
// above, or a control byte other than tab are skipped. Leading white space is dropped, and the
// value ends at ';' with trailing spaces trimmed, so "a\tb " gives "a\tb". Quotes and percent
// escapes are kept verbatim, and only set-cookie headers are looked at.
TEST(SessionCookie, LastUsableSessionCookieWins) {
    struct Case {
        const char* what;
        Headers headers;
        std::optional<std::string> want;
    } cases[] = {
        {"last wins", {{"set-cookie", "session=abc; Path=/"}, {"set-cookie", "session=def"}}, "def"},
        {"capital S", {{"set-cookie", "Session=abc"}}, std::nullopt},
        {"space before =", {{"set-cookie", "session =abc"}}, std::nullopt},
        {"empty alone", {{"set-cookie", "session=; Path=/"}}, std::nullopt},
        {"empty after good", {{"set-cookie", "session=abc"}, {"set-cookie", "session="}}, "abc"},
        {"high byte", {{"set-cookie", "session=abc\x80"}}, std::nullopt},
        {"high byte skipped", {{"set-cookie", "session=ok"}, {"set-cookie", "session=x\xc3\xa9"}}, "ok"},
        {"control byte", {{"set-cookie", "session=a\x01"}}, std::nullopt},
        {"tab kept", {{"set-cookie", "\tsession=a\tb ; HttpOnly"}}, "a\tb"},
        {"other cookies", {{"set-cookie", "lang=zh"}, {"x-session", "session=no"}}, std::nullopt},
        {"quoted kept", {{"set-cookie", "session=\"q%20\""}}, "\"q%20\""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_session_cookie(c.headers), c.want) << c.what;
}

}  // namespace
}  // namespace vorn::api
