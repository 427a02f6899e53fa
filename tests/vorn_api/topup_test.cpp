// The top-up offer, amount checks, quote, order, the payment page and the whole order.
#include "vorn_api/topup.hpp"
#include "account_fixture.hpp"
#include "fakes/fake_account_replies.hpp"
#include "fakes/fake_links.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include "service/site_status.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::AccountFixture;
using testing::FakeReply;

// The error expected when a reply decodes as JSON but a field has the wrong type, as with a
// min_topup sent as text in the failure cases below.
const AppError kMalformed = AppError::make("server", "网站返回的数据格式和预期不一致。");

// Builds a site status that differs from the default only in quota_per_unit, so the offer's
// maximum can be checked against that one value.
service::SiteStatus site_with_per_unit(double q) {
    service::SiteStatus s;
    s.quota_per_unit = q;
    return s;
}

// Builds one pay method object as the site sends it. Name and min_topup are left out when null, so
// cases can test missing fields as well as ids and minimums of the wrong JSON type.
json::object method(json::value type, json::value name = nullptr, json::value min = nullptr) {
    json::object m{{"type", type}};
    if (!name.is_null()) m["name"] = name;
    if (!min.is_null()) m["min_topup"] = min;
    return m;
}

// The maximum shrinks as quota_per_unit grows: 500000 gives 4000, 1000000 gives 2146 and 1e12
// gives 1. The values 0, -3, 0.5, 1 and infinity all keep the 4000 cap.
TEST(TopupOffer, MaxAmountFollowsTheQuotaPerUnit) {
    struct Case {
        double q;
        std::int64_t max;
    } cases[] = {{500000, 4000}, {1000000, 2146}, {0.5, 4000}, {0, 4000}, {-3, 4000}, {1e12, 1}, {HUGE_VAL, 4000},
                 {1, 4000}};
    // Each case starts from empty settings, so only the site status can move the maximum. The
    // quota is streamed so a failing case is easy to read.
    for (const auto& c : cases) EXPECT_EQ(build_topup_offer({}, site_with_per_unit(c.q)).max_amount, c.max) << c.q;
}

TEST(TopupOffer, SettingsTurnedIntoTheOffer) {
    RawTopupInfo info;
    info.enable_online_topup = true;
    info.enable_redemption = true;
    // A negative minimum is raised to 1, as the expected min_amount shows.
    info.min_topup = -5;
    // The expected result is {50, 100}. The duplicate 50 collapses, 0 falls below the minimum of
    // 1, 5000 exceeds the 4000 maximum, and what remains is sorted ascending.
    info.amount_options = {100, 50, 50, 0, 5000};
    // Discount keys are trimmed and read as whole amounts, so " 200 " and "+10" are kept. A
    // non-numeric key, a ratio of exactly 1 or 0, and an amount above the maximum (9999) are
    // dropped. That leaves three entries, sorted by amount.
    info.discount = {{"100", 0.95}, {" 200 ", 0.9}, {"abc", 0.5}, {"300", 1}, {"50", 0}, {"+10", 0.8}, {"9999", 0.5}};
    // The expected list shows the method rules. Ids are trimmed, and an id with an inner space or
    // a non-string id is dropped. The lowercase excluded id is dropped while its capitalised
    // spelling stays. An empty name falls back to the id and names are cut to 20 characters. A
    // text minimum is trimmed and parsed, and a negative minimum becomes none.
    info.pay_methods = {method("alipay", "支付宝", 10), method("stripe"), method(" wxpay ", "", " 10 "),
                        method("has space"), method("Stripe", "卡"), method("x", "超过二十个字的支付方式名称一二三四五六七八九十"),
                        method(10.5, nullptr, "10.5"), method("m", nullptr, "-5")};
    const TopupOffer got = build_topup_offer(info, service::SiteStatus{});
    TopupOffer want;
    want.online = true;
    want.redemption = true;
    want.min_amount = 1;
    want.max_amount = 4000;
    want.amount_options = {50, 100};
    // Methods keep their input order; they are not sorted.
    want.methods = {{"alipay", "支付宝", 10}, {"wxpay", "wxpay", 10}, {"Stripe", "卡", std::nullopt},
                    {"x", "超过二十个字的支付方式名称一二三四五六七", std::nullopt}, {"m", "m", std::nullopt}};
    want.discounts = {{10, 0.8}, {100, 0.95}, {200, 0.9}};
    // A default site status gives the dollar symbol, a rate of 1 and money rather than tokens.
    want.currency = {"$", 1, false};
    EXPECT_EQ(got, want);
}

TEST(TopupOffer, MethodsOnlyOnlineAtMostEightAndNoneForTokens) {
    RawTopupInfo only_excluded;
    only_excluded.enable_online_topup = true;
    // Every listed id is on the exclusion list, so online turns off even though the site enables
    // it. Online needs at least one usable method.
    only_excluded.pay_methods = {method("stripe"), method("creem"), method("waffo"), method("waffo_pancake")};
    TopupOffer offer = build_topup_offer(only_excluded, {});
    EXPECT_FALSE(offer.online);
    EXPECT_TRUE(offer.methods.empty());

    RawTopupInfo nine;
    nine.enable_online_topup = true;
    // Nine valid methods, m0 to m8, are given. Only the first eight are kept, in input order, so
    // the last one is m7.
    for (int i = 0; i < 9; ++i) nine.pay_methods.push_back(method(json::string("m" + std::to_string(i))));
    offer = build_topup_offer(nine, {});
    ASSERT_EQ(offer.methods.size(), 8u);
    EXPECT_EQ(offer.methods.back().id, "m7");

    service::SiteStatus tokens;
    // A TOKENS display turns online payment off and clears the methods even when valid ones are
    // present.
    tokens.quota_display_type = "TOKENS";
    offer = build_topup_offer(nine, tokens);
    EXPECT_FALSE(offer.online);
    EXPECT_TRUE(offer.methods.empty());
    EXPECT_TRUE(offer.currency.tokens);

    // With online top-up disabled, the methods are dropped too.
    nine.enable_online_topup = false;
    EXPECT_TRUE(build_topup_offer(nine, {}).methods.empty());
}

TEST(TopupOffer, AmountOptionsCutToTwelveAfterSorting) {
    RawTopupInfo info;
    info.min_topup = 10;
    // The options run from 200 down to 5 in steps of 5. The minimum of 10 removes 5, the rest are
    // sorted ascending, and the first twelve (10 through 65) are kept. The cut therefore keeps the
    // smallest values, not the first ones given.
    for (int v = 200; v >= 5; v -= 5) info.amount_options.push_back(v);
    const TopupOffer offer = build_topup_offer(info, {});
    EXPECT_EQ(offer.min_amount, 10);
    EXPECT_EQ(offer.amount_options, (std::vector<std::int64_t>{10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65}));
}

// Decoding accepts an object read by field name or an array read by position. It refuses any field
// of the wrong JSON type instead of converting it. Null fields take their defaults, and data that
// is text or null is refused.
TEST(TopupInfo, DecodesObjectsAndArraysStrictly) {
    struct Case {
        const char* what;
        json::value data;
        bool ok;
    } cases[] = {
        {"empty object", json::object{}, true},
        {"nulls take defaults", json::object{{"enable_online_topup", nullptr}, {"min_topup", nullptr}, {"pay_methods", nullptr}}, true},
        {"array by position", json::array{true, false, json::array{json::object{{"type", "a"}}}, 5, json::array{10}}, true},
        {"empty array", json::array{}, true},
        {"seven elements", json::array{true, true, nullptr, 1, nullptr, nullptr, nullptr}, false},
        {"flag as text", json::object{{"enable_online_topup", "true"}}, false},
        {"flag as number", json::object{{"enable_redemption", 1}}, false},
        {"min_topup fraction", json::object{{"min_topup", 10.0}}, false},
        {"min_topup text", json::object{{"min_topup", "10"}}, false},
        {"min_topup above the range", json::object{{"min_topup", std::uint64_t(1) << 63}}, false},
        {"method not an object", json::object{{"pay_methods", json::array{"alipay"}}}, false},
        {"methods an object", json::object{{"pay_methods", json::object{}}}, false},
        {"option fraction", json::object{{"amount_options", json::array{10, 2.5}}}, false},
        {"discount an array", json::object{{"discount", json::array{0.9}}}, false},
        {"discount ratio text", json::object{{"discount", json::object{{"100", "0.9"}}}}, false},
        {"data a text", "settings", false},
        {"data null", nullptr, false},
    };
    // Only success or failure is compared here; the decoded values are checked below.
    for (const auto& c : cases) EXPECT_EQ(decode_topup_info(c.data).has_value(), c.ok) << c.what;
    // The four-element array shows the positional order: online flag, redemption flag, pay
    // methods, then min_topup.
    auto positional = decode_topup_info(json::array{true, true, json::array{}, 7});
    ASSERT_TRUE(positional);
    EXPECT_TRUE(positional->enable_online_topup);
    EXPECT_TRUE(positional->enable_redemption);
    EXPECT_EQ(positional->min_topup, 7);
}

// Fetching reads both the site status and the top-up settings. The status supplies quota_per_unit
// 1000000, which caps the maximum at 2146. It also supplies a CNY display with rate 7.2, which
// becomes the yuan symbol with that rate. An unknown field in the settings does not fail the
// decode.
TEST(TopupInfo, FetchedWithTheSessionAndTheSiteMoneySettings) {
    AccountFixture f;
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{{"quota_per_unit", 1000000}, {"quota_display_type", "CNY"},
                                                              {"usd_exchange_rate", 7.2}}));
    f.fake.on("GET", "/api/user/topup/info",
              FakeReply::ok(json::object{{"enable_online_topup", true}, {"pay_methods", json::array{method("alipay")}},
                                         {"min_topup", 5}, {"unknown", json::array{}}}));
    auto offer = fetch_topup_info(*f.service);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_TRUE(offer->online);
    EXPECT_EQ(offer->min_amount, 5);
    EXPECT_EQ(offer->max_amount, 2146);
    EXPECT_EQ(offer->currency, (market::CurrencyDisplay{"¥", 7.2, false}));
    // The settings request carries the fixture's session cookie.
    EXPECT_EQ(*f.fake.requests_to("/api/user/topup/info").at(0).header("cookie"), "session=c00kie");
}

// Each failure maps to its own error, and only the login-related ones sign the user out. A 401, or
// a refusal whose message is the logged-out text, drops the session. A malformed reply or rate
// limiting keeps it.
TEST(TopupInfo, FailuresAndTheSession) {
    struct Case {
        const char* what;
        std::optional<FakeReply> reply;  // none: logged out
        AppError want;
        bool signed_in_after;
    } cases[] = {
        {"logged out", std::nullopt, AppError::make("need_login", "请先登录。"), false},
        {"malformed", FakeReply::ok(json::object{{"min_topup", "10"}}), kMalformed, true},
        {"rejected", FakeReply::json(401, json::object{}), AppError::make("unauthorized", "登录已失效，请重新登录。"), false},
        {"refused as not logged in", FakeReply::refusal("未登录"), AppError::make("unauthorized", "未登录"), false},
        {"rate limited", FakeReply::json(429, json::object{}), AppError::make("rate_limited", "操作太频繁了，请过几分钟再试。"), true},
    };
    // A fresh fixture is used per case, so one case's sign-out cannot carry into the next.
    for (const auto& c : cases) {
        AccountFixture f;
        // Without a reply the session is removed instead, which tests the logged-out path.
        if (c.reply) f.fake.on("GET", "/api/user/topup/info", *c.reply);
        else f.service->state.session.reset();
        auto got = fetch_topup_info(*f.service);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
        EXPECT_EQ(f.signed_in(), c.signed_in_after) << c.what;
    }
}

// Both bounds are inclusive and the lower bound is checked first. When the minimum 5000 exceeds
// the maximum 4000, an amount of 4500 reports the minimum.
TEST(TopupAmount, BoundsInclusiveLowerFirst) {
    TopupOffer offer;
    offer.min_amount = 10;
    offer.max_amount = 4000;
    EXPECT_TRUE(check_topup_amount(offer, 10));
    EXPECT_TRUE(check_topup_amount(offer, 4000));
    EXPECT_EQ(check_topup_amount(offer, 9).error(), AppError::make("invalid_input", "最少要充 10。"));
    EXPECT_EQ(check_topup_amount(offer, 4001).error(),
              AppError::make("invalid_input", "单笔最多充 4000。要充更多请分几次，或者联系客服。"));
    offer.min_amount = 5000;
    EXPECT_EQ(check_topup_amount(offer, 4500).error(), AppError::make("invalid_input", "最少要充 5000。"));
}

// The quote returns the site's amount as text, not as a number. Surrounding spaces are trimmed,
// but a plus sign and trailing zeros are kept. Zero, negatives, non-numeric text, inf, hex, blank
// or missing data, an object, and text over 16 bytes all give the same "none" error.
TEST(TopupQuote, TheSiteTextAsWritten) {
    const AppError none = AppError::make("server", "网站没有算出应付金额，请稍后再试。");
    // Wraps data in the success envelope the amount endpoint uses.
    auto success = [](json::value data) { return FakeReply::json(200, json::object{{"message", "success"}, {"data", data}}); };
    struct Case {
        const char* what;
        FakeReply reply;
        Result<std::string> want;
    } cases[] = {
        {"text with spaces", success(" 7.30 "), std::string("7.30")},
        {"number", success(7.3), std::string("7.3")},
        {"integer", success(7), std::string("7")},
        {"plus sign", success("+7"), std::string("+7")},
        {"sixteen bytes", success("1234567890.12345"), std::string("1234567890.12345")},
        {"seventeen bytes", success("1234567890.123456"), fail(none)},
        {"zero", success(0), fail(none)},
        {"negative text", success("-1"), fail(none)},
        {"letters", success("abc"), fail(none)},
        {"infinity", success("inf"), fail(none)},
        {"hex", success("0x10"), fail(none)},
        {"blank", success("  "), fail(none)},
        {"missing data", FakeReply::json(200, json::object{{"message", "success"}}), fail(none)},
        {"data an object", success(json::object{{"amount", 7}}), fail(none)},
        {"refused with a reason", FakeReply::json(200, json::object{{"message", "error"}, {"data", " 金额过低 "}}),
         fail("server", " 金额过低 ")},
        {"refused without a reason", FakeReply::json(200, json::object{{"message", "error"}, {"data", "  "}}),
         fail("server", "这次没有成功，请稍后再试。")},
        {"success false", FakeReply::refusal("充值已关闭"), fail("server", "充值已关闭")},
        {"not json", FakeReply::text(200, "<html>"), fail("server", "网站返回了无法识别的内容（HTTP 200）。")},
        {"an array", FakeReply::json(200, json::array{"success"}), fail("server", "这次没有成功，请稍后再试。")},
    };
    // A refusal keeps its reason exactly, spaces included, and falls back to a generic text when
    // the reason is blank. A body that is not JSON is reported with its HTTP status.
    for (const auto& c : cases) {
        AccountFixture f;
        f.fake.on("POST", "/api/user/amount", c.reply);
        auto got = quote_topup_amount(*f.service, f.session, 30);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) EXPECT_EQ(*got, *c.want) << c.what;
        else EXPECT_EQ(got.error(), c.want.error()) << c.what;
        // Every case, refusals included, must still send this exact JSON body for amount 30 with a
        // JSON content type.
        const auto sent = f.fake.requests_to("/api/user/amount").at(0);
        EXPECT_EQ(sent.body, R"({"amount":30})");
        EXPECT_EQ(*sent.header("content-type"), "application/json");
    }
}

// Builds a pay reply with the success message and url. Data is left out when null so the no-data
// case can be built.
json::value order(json::value url, json::value data) {
    json::object o{{"message", "success"}, {"url", url}};
    if (!data.is_null()) o["data"] = data;
    return o;
}

TEST(PaymentOrder, ReadsTheFormOrRefusesIt) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        json::value reply;
        std::optional<PaymentForm> want;
    } cases[] = {
        {"loopback with a port, sorted fields", order("http://127.0.0.1:8080/pay", json::object{{"b", 1}, {"a", true}}),
         PaymentForm{"http://127.0.0.1:8080/pay", Fields{{"a", "true"}, {"b", "1"}}}},
        {"https, trimmed, values kept raw", order("  https://pay.example.com/submit?x=1 ",
                                                  json::object{{"sign", " ab "}, {"money", 7.5}, {"off", false}}),
         PaymentForm{"https://pay.example.com/submit?x=1", Fields{{"money", "7.5"}, {"off", "false"}, {"sign", " ab "}}}},
        {"localhost port only", order("http://localhost:9", json::object{{"a", ""}}), PaymentForm{"http://localhost:9", Fields{{"a", ""}}}},
        {"plain http elsewhere", order("http://pay.example.com/", json::object{{"a", 1}}), std::nullopt},
        {"loopback without a port", order("http://127.0.0.1/pay", json::object{{"a", 1}}), std::nullopt},
        {"user name in front of another host", order("http://localhost:@evil.example/", json::object{{"a", 1}}), std::nullopt},
        {"port then another host", order("http://127.0.0.1:80@evil.example/", json::object{{"a", 1}}), std::nullopt},
        {"script scheme", order("javascript:alert(1)", json::object{{"a", 1}}), std::nullopt},
        {"space inside", order("https://pay.example.com/a b", json::object{{"a", 1}}), std::nullopt},
        {"quote inside", order("https://pay.example.com/\"onload=", json::object{{"a", 1}}), std::nullopt},
        {"angle inside", order("https://pay.example.com/<x>", json::object{{"a", 1}}), std::nullopt},
        {"url not a string", order(5, json::object{{"a", 1}}), std::nullopt},
        {"url too long", order(json::string("https://p.example/" + std::string(1990, 'x')), json::object{{"a", 1}}), std::nullopt},
        {"no data", order("https://p.example/", nullptr), std::nullopt},
        {"data empty", order("https://p.example/", json::object{}), std::nullopt},
        {"data an array", order("https://p.example/", json::array{json::object{{"a", 1}}}), std::nullopt},
        {"a null value", order("https://p.example/", json::object{{"a", nullptr}}), std::nullopt},
        {"an object value", order("https://p.example/", json::object{{"a", json::object{}}}), std::nullopt},
        {"empty name", order("https://p.example/", json::object{{"", "x"}}), std::nullopt},
        {"long name", order("https://p.example/", json::object{{std::string(81, 'n'), "x"}}), std::nullopt},
        {"long value", order("https://p.example/", json::object{{"a", std::string(4001, 'v')}}), std::nullopt},
    };
    // Each refusal yields no form at all rather than a partial one. Field names must be 1 to 80
    // characters long and values at most 4000 characters.
    for (const auto& c : cases) EXPECT_EQ(read_payment_form(c.reply), c.want) << c.what;

    // Sixty fields pass and sixty-one fail, which puts the field limit at 60.
    json::object sixty, sixty_one;
    for (int i = 0; i < 61; ++i) {
        if (i < 60) sixty["k" + std::to_string(i)] = i;
        sixty_one["k" + std::to_string(i)] = i;
    }
    EXPECT_TRUE(read_payment_form(order("https://p.example/", sixty)));
    EXPECT_FALSE(read_payment_form(order("https://p.example/", sixty_one)));
    EXPECT_TRUE(read_payment_form(order(json::string("https://p.example/" + std::string(1982, 'x')), json::object{{"a", 1}})));
}

// The three registered replies are served in turn, one per call. The first is a good form. The
// second has an ftp URL and yields the incomplete-form error. The third is a non-success message
// whose data text becomes the error.
TEST(PaymentOrder, PostsAmountAndMethodAndMapsRefusals) {
    AccountFixture f;
    f.fake.on("POST", "/api/user/pay",
              {FakeReply::json(200, order("https://p.example/", json::object{{"a", 1}})),
               FakeReply::json(200, order("ftp://p.example/", json::object{{"a", 1}})),
               FakeReply::json(200, json::object{{"message", "fail"}, {"data", "支付方式不可用"}})});
    auto ok = create_payment(*f.service, f.session, 30, "alipay");
    ASSERT_TRUE(ok) << ok.error();
    // The order body sends the amount and the method id together.
    EXPECT_EQ(f.fake.requests_to("/api/user/pay").at(0).body, R"({"amount":30,"payment_method":"alipay"})");
    EXPECT_EQ(create_payment(*f.service, f.session, 30, "alipay").error(),
              AppError::make("server", "网站返回的支付信息不完整，没有打开支付页。请再试一次。"));
    EXPECT_EQ(create_payment(*f.service, f.session, 30, "alipay").error(), AppError::make("server", "支付方式不可用"));
}

// Escaping turns &, double quote, single quote, < and > into entities and a carriage return into
// &#13;. A line feed and non-ASCII text pass unchanged. An existing entity is escaped again rather
// than recognised.
TEST(PaymentPage, EscapesTheFiveCharactersOnly) {
    EXPECT_EQ(escape_html_attr(R"(a"b'c<d>e&f 汉字 é)"), "a&quot;b&#39;c&lt;d&gt;e&amp;f 汉字 é");
    EXPECT_EQ(escape_html_attr("&amp;"), "&amp;amp;");
    EXPECT_EQ(escape_html_attr("line\nnext\r\n"), "line\nnext&#13;\n");
}

// Reads an expected page from the payment folder under the test data directory, so the generated
// HTML is compared byte for byte.
std::string golden(std::string_view name) {
    return testing::read_file(std::string(VORN_TEST_DATA) + "/payment/" + std::string(name));
}

// The fields are listed already sorted by name, the same order read_payment_form produces.
TEST(PaymentPage, RealisticFormGolden) {
    const PaymentForm form{"https://pay.example.com/submit.php",
                           {{"money", "30.00"}, {"name", "Vorn 余额充值"}, {"notify_url", "https://api.vorn.ai/api/user/epay/notify"},
                            {"out_trade_no", "USR42NO1700000000"}, {"pid", "1001"}, {"sign", "0f3c9a"},
                            {"sign_type", "MD5"}, {"type", "alipay"}}};
    EXPECT_EQ(payment_redirect_page(form), golden("realistic.html"));
}

// Markup in the URL, field names and values goes through read_payment_form and then the page
// builder. The golden file fixes how each character is escaped.
TEST(PaymentPage, HostileFormGolden) {
    auto form = read_payment_form(order("https://pay.example.com/?a=1&b=2'",
                                        json::object{{"x\"><script>alert(1)</script>", "v'\"<>&"},
                                                     {"multi\nline", "first\r\nsecond"},
                                                     {"amp", "&quot;already"}}));
    ASSERT_TRUE(form);
    EXPECT_EQ(payment_redirect_page(*form), golden("hostile.html"));
}

// Writing the page removes earlier files in the pay folder but keeps subfolders. The new page is
// named pay-<clock millis>.html under the fixture's home.
TEST(PaymentPage, WrittenAloneIntoThePayFolder) {
    AccountFixture f;
    const auto pay = f.home / "pay";
    testing::write_file(pay / "pay-1.html", "old");
    testing::write_file(pay / "notes.txt", "old");
    testing::write_file(pay / "kept" / "inner.txt", "stays");
    const PaymentForm form{"https://p.example/", {{"a", "1"}}};
    auto path = write_payment_page(*f.service, form);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, pay / ("pay-" + std::to_string(f.clock->now_millis()) + ".html"));
    EXPECT_EQ(testing::read_file(*path), payment_redirect_page(form));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pay)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the kept subfolder and the new page remain.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", path->filename().string()}));

    // A file sitting where the folder should be makes the folder overload fail with an io error.
    testing::write_file(f.home / "blocked", "a file where the folder should be");
    auto refused = write_payment_page(f.home / "blocked", form, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "io");
}

// A link left in the pay folder (a junction on Windows) goes as a name; a real
// folder stays. As the system reports it, with an empty folder standing in.
TEST(PaymentPage, ALinkInThePayFolderGoesAsALink) {
    // The fake link registry makes the system report the junction folder as a link. The page
    // writer removes it as an entry, while the real kept folder survives.
    AccountFixture f;
    testing::FakeLinks links;
    const auto pay = f.home / "pay";
    std::filesystem::create_directories(pay / "junction");
    std::filesystem::create_directories(pay / "kept");
    links.add(pay / "junction");
    ASSERT_TRUE(write_payment_page(*f.service, PaymentForm{"https://p.example/", {}}));
    EXPECT_FALSE(std::filesystem::exists(pay / "junction"));
    EXPECT_TRUE(std::filesystem::is_directory(pay / "kept"));
}

// The pay folder itself is a link (a junction on Windows). The page must never
// empty what it points at: the link goes as a link and a real folder takes its
// place; a link that cannot go (a folder standing in for one, as under Wine,
// where a folder link cannot be removed) refuses the page and touches nothing.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    // Sorted names of a folder's direct entries, so comparisons do not depend on directory order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PaymentPage, APayFolderThatIsALinkNeverEmptiesItsTarget) {
    const PaymentForm form{"https://p.example/", {{"a", "1"}}};
    {
        AccountFixture f;
        testing::FakeLinks links;
        const auto pay = f.home / "pay";
        testing::write_file(pay / "pay-1.html", "the target's own file");
        testing::write_file(pay / "precious.txt", "keep");
        // The link is registered after the files are written, so the folder it stands for already
        // has contents. The refusal message must name the link, and both files must stay as they
        // were.
        links.add(pay);
        auto refused = write_payment_page(*f.service, form);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "io");
        EXPECT_NE(refused.error().message.find("是一个链接"), std::string::npos) << refused.error().message;
        EXPECT_EQ(names_in(pay), (std::vector<std::string>{"pay-1.html", "precious.txt"}));
        EXPECT_EQ(testing::read_file(pay / "pay-1.html"), "the target's own file");
    }
#ifndef _WIN32
    {
        // This block runs only off Windows and uses a real directory symlink pointing elsewhere.
        // The writer replaces the link with a real folder that holds just the new page, and both
        // files in the target remain.
        AccountFixture f;
        testing::TempDir elsewhere;
        testing::write_file(elsewhere / "pay-1.html", "the target's own file");
        testing::write_file(elsewhere / "precious.txt", "keep");
        std::filesystem::create_directory_symlink(elsewhere.path(), f.home / "pay");
        auto page = write_payment_page(*f.service, form);
        ASSERT_TRUE(page) << page.error();
        EXPECT_FALSE(std::filesystem::is_symlink(f.home / "pay"));
        EXPECT_EQ(names_in(f.home / "pay"), (std::vector<std::string>{page->filename().string()}));
        EXPECT_EQ(names_in(elsewhere.path()), (std::vector<std::string>{"pay-1.html", "precious.txt"}));
    }
#endif
}

// Routes for a full order: an offer with a minimum of 10 and two methods, one of which has its own
// minimum of 50. The quote is 7.30 and the pay reply carries a two-field form. Cases replace
// single routes through their edit function.
struct OrderFixture : AccountFixture {
    OrderFixture() {
        fake.on("GET", "/api/user/topup/info",
                FakeReply::ok(json::object{{"enable_online_topup", true}, {"min_topup", 10},
                                           {"pay_methods", json::array{method("alipay", "支付宝", 50), method("wxpay", "微信")}}}));
        fake.on("POST", "/api/user/amount", FakeReply::json(200, json::object{{"message", "success"}, {"data", "7.30"}}));
        fake.on("POST", "/api/user/pay",
                FakeReply::json(200, order("https://pay.example.com/submit", json::object{{"pid", 1}, {"sign", "x"}})));
    }
};

// The money in the result is the quote's text. The written page holds the form read from the pay
// reply, with the numeric pid turned into text.
TEST(TopupPayment, QuotesOrdersAndWritesThePage) {
    OrderFixture f;
    auto got = start_topup_payment(*f.service, 100, "alipay");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->money, "7.30");
    EXPECT_EQ(testing::read_file(got->page),
              payment_redirect_page({"https://pay.example.com/submit", {{"pid", "1"}, {"sign", "x"}}}));
    EXPECT_EQ(f.fake.requests_to("/api/user/pay").at(0).body, R"({"amount":100,"payment_method":"alipay"})");
}

// Each failure ends the run with its own error. Amount, method and quote failures send no order
// request. A 401 from the order signs the user out, and no failing case leaves a pay folder.
TEST(TopupPayment, StopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        std::int64_t amount;
        std::string method;
        std::function<void(OrderFixture&)> edit;
        AppError want;
        std::size_t orders;
        bool signed_in_after;
    } cases[] = {
        {"below the offer", 5, "wxpay", {}, AppError::make("invalid_input", "最少要充 10。"), 0, true},
        {"method not offered", 100, "Alipay", {}, AppError::make("invalid_input", "请选择一种支付方式。"), 0, true},
        {"below the method's minimum", 20, "alipay", {}, AppError::make("invalid_input", "支付宝最少要充 50。"), 0, true},
        {"quote refused", 20, "wxpay",
         [](OrderFixture& f) { f.fake.on("POST", "/api/user/amount", FakeReply::json(200, json::object{{"message", "x"}})); },
         AppError::make("server", "这次没有成功，请稍后再试。"), 0, true},
        {"order rejects the session", 20, "wxpay",
         [](OrderFixture& f) { f.fake.on("POST", "/api/user/pay", FakeReply::json(401, json::object{})); },
         AppError::make("unauthorized", "登录已失效，请重新登录。"), 1, false},
        {"order without a form", 20, "wxpay",
         [](OrderFixture& f) { f.fake.on("POST", "/api/user/pay", FakeReply::json(200, json::object{{"message", "success"}})); },
         AppError::make("server", "网站返回的支付信息不完整，没有打开支付页。请再试一次。"), 1, true},
    };
    // Method ids match exactly, so the capitalised id counts as not offered. The method's own
    // minimum of 50 refuses 20 even though the offer allows it.
    for (const auto& c : cases) {
        OrderFixture f;
        if (c.edit) c.edit(f);
        auto got = start_topup_payment(*f.service, c.amount, c.method);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
        EXPECT_EQ(f.fake.requests_to("/api/user/pay").size(), c.orders) << c.what;
        EXPECT_EQ(f.signed_in(), c.signed_in_after) << c.what;
        EXPECT_FALSE(std::filesystem::exists(f.home / "pay")) << c.what;
    }
}

}  // namespace
}  // namespace vorn::api

namespace vorn::api {
namespace {

// add_account_routes supplies fuller replies for an end-to-end check. It covers the decoded offer,
// then a payment whose page holds the form action and the quoted money as a hidden input.
TEST(TopupPayment, RealisticRepliesOfTheFakeService) {
    testing::AccountFixture f;
    testing::add_account_routes(f.fake);
    auto offer = fetch_topup_info(*f.service);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->methods, (std::vector<PayMethod>{{"alipay", "支付宝", std::nullopt}, {"wxpay", "微信", 10}}));
    EXPECT_EQ(offer->amount_options, (std::vector<std::int64_t>{10, 20, 50, 100, 200, 500}));
    EXPECT_EQ(offer->discounts, (std::vector<TopupDiscount>{{100, 0.95}, {500, 0.9}}));
    EXPECT_TRUE(offer->redemption);

    auto paid = start_topup_payment(*f.service, 100, "alipay");
    ASSERT_TRUE(paid) << paid.error();
    EXPECT_EQ(paid->money, "7.30");
    const std::string page = testing::read_file(paid->page);
    EXPECT_NE(page.find(R"(<form id="pay" method="post" action="https://pay.example.com/submit.php">)"), std::string::npos);
    EXPECT_NE(page.find(R"(<input type="hidden" name="money" value="7.30">)"), std::string::npos);
}

}  // namespace
}  // namespace vorn::api
