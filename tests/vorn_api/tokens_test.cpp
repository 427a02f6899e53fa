// Token listing by pages, reuse checks and key reveal.
#include "vorn_api/tokens.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::WebFixture;

json::array token_items(int count, int first_id) {
    json::array items;
    // Tokens get consecutive ids starting at first_id, so pages can follow on from one another
    // without clashing ids.
    for (int i = 0; i < count; ++i) items.push_back(json::object{{"id", first_id + i}, {"name", "t"}});
    return items;
}

FakeReply page(int count, std::int64_t total, int first_id = 1) {
    return FakeReply::ok(json::object{{"items", token_items(count, first_id)}, {"total", total}});
}

TEST(TokenListing, PagesUntilShortPageTotalOrTen) {
    struct Case {
        const char* what;
        std::vector<FakeReply> pages;
        std::size_t requests;
        std::size_t tokens;
    } cases[] = {
        {"one full page reaching the total", {page(100, 100)}, 1, 100},
        {"three pages", {page(100, 250), page(100, 250, 101), page(50, 250, 201)}, 3, 250},
        {"short page ends whatever the total", {page(99, 5000)}, 1, 99},
        {"ten pages at most", {page(100, 5000)}, 10, 1000},
        {"total as text counts as 0", {FakeReply::ok(json::object{{"items", token_items(100, 1)}, {"total", "500"}})}, 1, 100},
        {"total above the range counts as 0",
         {FakeReply::ok(json::object{{"items", token_items(100, 1)}, {"total", std::uint64_t(1) << 63}})}, 1, 100},
        {"no items", {FakeReply::ok(json::object{{"total", 10}})}, 1, 0},
        {"data not an object", {FakeReply::ok(json::array{})}, 1, 0},
    };
    // Pages of 100 are fetched from p=1 upward. Fetching stops at a short page, once the tokens
    // fetched reach the total, or after ten pages. A total given as text or at 2^63 counts as 0,
    // which stops after the first page. Missing items, or data that is not an object, give an
    // empty list rather than an error.
    for (const auto& c : cases) {
        WebFixture f;
        f.fake.on("GET", "/api/token/", c.pages);
        auto got = list_tokens(*f.service, f.session);
        ASSERT_TRUE(got) << c.what << " " << got.error();
        EXPECT_EQ(got->size(), c.tokens) << c.what;
        auto sent = f.fake.requests();
        ASSERT_EQ(sent.size(), c.requests) << c.what;
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].target, "/api/token/?p=" + std::to_string(i + 1) + "&size=100") << c.what;
    }
}

TEST(TokenListing, ABadPageFailsTheWholeListing) {
    const AppError unexpected = AppError::make("server", "网站返回的数据格式和预期不一致。");
    struct Case {
        const char* what;
        std::vector<FakeReply> pages;
        AppError error;
    } cases[] = {
        {"items null", {FakeReply::ok(json::object{{"items", nullptr}})}, unexpected},
        {"token without id", {FakeReply::ok(json::object{{"items", json::array{json::object{{"name", "x"}}}}})}, unexpected},
        {"token with null name",
         {FakeReply::ok(json::object{{"items", json::array{json::object{{"id", 1}, {"name", nullptr}}}}})}, unexpected},
        {"second page refused", {page(100, 300), FakeReply::refusal("未登录")}, AppError::make("unauthorized", "未登录")},
    };
    for (const auto& c : cases) {
        WebFixture f;
        f.fake.on("GET", "/api/token/", c.pages);
        auto got = list_tokens(*f.service, f.session);
        // Any malformed page fails the whole call, and tokens read from earlier pages are
        // discarded. A refusal keeps its own message under the "unauthorized" code.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
}

TEST(TokenReuse, UsableOnlyWhenEveryRuleHolds) {
    const std::int64_t now = 1'000;
    Token good;
    good.group = "vip";
    good.status = 1;
    good.expired_time = -1;
    good.unlimited_quota = true;
    struct Case {
        const char* what;
        void (*change)(Token&);
        const char* group;
        bool want;
    } cases[] = {
        {"good", [](Token&) {}, "vip", true},
        {"other group", [](Token&) {}, "VIP", false},
        {"disabled", [](Token& t) { t.status = 2; }, "vip", false},
        {"expires now", [](Token& t) { t.expired_time = 1'000; }, "vip", false},
        {"expires later", [](Token& t) { t.expired_time = 1'001; }, "vip", true},
        {"expiry 0", [](Token& t) { t.expired_time = 0; }, "vip", false},
        {"no quota left", [](Token& t) { t.unlimited_quota = false; t.remain_quota = 0; }, "vip", false},
        {"some quota left", [](Token& t) { t.unlimited_quota = false; t.remain_quota = 1; }, "vip", true},
        {"limits off", [](Token& t) { t.model_limits = "gpt-5"; }, "vip", true},
        {"limits on", [](Token& t) { t.model_limits = "gpt-5"; t.model_limits_enabled = true; }, "vip", false},
        {"single space ips", [](Token& t) { t.allow_ips = " "; }, "vip", true},
        {"name ignored", [](Token& t) { t.name = "whatever"; }, "vip", true},
    };
    for (const auto& c : cases) {
        Token t = good;
        c.change(t);
        // The group must match exactly, case included, and status must be 1. An expiry of -1 never
        // expires, 0 counts as expired, and any other expiry must be strictly later than now (1001
        // against 1000). Quota must be unlimited or above zero. Model limits matter only when
        // enabled, a single-space IP list is accepted, and the name is ignored.
        EXPECT_EQ(is_token_usable(&t, c.group, now), c.want) << c.what;
    }
    // A null token is never usable.
    EXPECT_FALSE(is_token_usable(nullptr, "vip", now));
}

TEST(TokenReuse, CachedKeyText) {
    EXPECT_EQ(parse_cached_key(std::nullopt), std::nullopt);
    // No cached text, or text that is not JSON, gives no key rather than an error.
    EXPECT_EQ(parse_cached_key(std::string("not json")), std::nullopt);
    auto key = parse_cached_key(std::string(R"({"token_id":7,"key":"sk-a"})"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->token_id, 7);
    EXPECT_EQ(key->key, "sk-a");
}

TEST(TokenReveal, PrefixAndTrim) {
    struct Case {
        json::value data;
        std::optional<std::string> want;
    } cases[] = {
        {json::object{{"key", "abc"}}, "sk-abc"},
        {json::object{{"key", "sk-abc"}}, "sk-abc"},
        {json::object{{"key", " \n sk-abc\t"}}, "sk-abc"},
        {json::object{{"key", "  abc  "}}, "sk-abc"},
        {json::object{{"key", "sk"}}, "sk-sk"},
        {json::object{{"key", "   "}}, std::nullopt},
        {json::object{{"key", 5}}, std::nullopt},
        {json::object{}, std::nullopt},
        {json::value("abc"), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The key is trimmed and then prefixed with "sk-" unless it already starts with "sk-", so
        // a bare "sk" becomes "sk-sk". A blank or non-string key, a missing key, or data that is
        // not an object all fail with the same "server" error.
        auto got = read_revealed_key(c.data);
        if (c.want) {
            ASSERT_TRUE(got) << json::write_compact(c.data);
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got) << json::write_compact(c.data);
            EXPECT_EQ(got.error(), AppError::make("server", "网站没有返回密钥，请到网站上检查这个令牌。"));
        }
    }
}

}  // namespace
}  // namespace vorn::api
