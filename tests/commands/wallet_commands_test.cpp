/*
 * Tests the wallet commands. redeem_code posts a trimmed code to /api/user/topup, reports the
 * credit in dollars and syncs the user once. topup_records fetches /api/user/topup/self and shapes
 * each record into a row with labels. Replies are checked strictly, so a known field of the wrong
 * type, or given twice, fails the whole list. Money texts are also checked to keep a decimal point
 * under a decimal-comma locale.
 */
#include "command_fixture.hpp"

#include "fakes/comma_locale.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

// Joins piece to itself the given number of times; used here to build codes out of multi-byte
// characters.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(RedeemCode, SendsTheTrimmedCodeAndReportsTheCreditAfterOneSync) {
    struct Case {
        json::value data;
        std::string added;
    };
    // Credit converts at 500,000 quota per dollar: 500,000 gives $1.00, null gives $0.00, and
    // 1,000,000.9 gives $2.00.
    const std::vector<Case> cases = {{500000, "$1.00"}, {nullptr, "$0.00"}, {1e6 + 0.9, "$2.00"}};
    CommandFixture f;
    f.sign_in();
    for (const auto& c : cases) {
        // Requests and events are cleared for each case, so the counts below belong to this case
        // alone.
        f.fake.clear_requests();
        f.framework->clear();
        f.fake.on("POST", "/api/user/topup", FakeReply::ok(c.data));
        // The code is wrapped in an ideographic space, plain spaces and a tab, and all of them are
        // trimmed before sending.
        auto reply = f.call("redeem_code", json::object{{"code", "\u3000 ABC-123 \t"}});
        ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
        EXPECT_EQ(json::write_compact(reply.value), R"({"added":")" + c.added + R"("})");
        auto sent = f.fake.requests_to("/api/user/topup");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, R"({"key":"ABC-123"})");
        // A successful redeem re-reads the user once and emits one state-changed event.
        EXPECT_EQ(f.fake.requests_to("/api/user/self").size(), 1u);
        EXPECT_EQ(f.framework->events("state-changed").size(), 1u);
    }
}

TEST(RedeemCode, Refusals) {
    CommandFixture f;
    // The login check comes before code validation, so even an empty code answers need_login.
    EXPECT_EQ(f.call("redeem_code", json::object{{"code", ""}}).value, error_of("need_login", "请先登录。"));
    f.sign_in();
    f.fake.on("POST", "/api/user/topup", FakeReply::refusal("兑换码已被使用"));
    struct Case {
        std::string code;
        json::value answer;
    };
    // A blank code, 201 repeats of a multi-byte character, and a control character are all refused
    // locally. 200 ASCII characters pass the check and reach the server, whose refusal message is
    // passed through.
    const std::vector<Case> cases = {
        {"   ", error_of("invalid_input", "请输入兑换码。")},
        {repeat("码", 201), error_of("invalid_input", "兑换码的格式不对。")},
        {"a\x01" "b", error_of("invalid_input", "兑换码的格式不对。")},
        {std::string(200, 'x'), error_of("server", "兑换码已被使用")},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call("redeem_code", json::object{{"code", c.code}}).value, c.answer);
    // Only the last case sent a request, and a refusal emits no state-changed event.
    EXPECT_EQ(f.fake.requests_to("/api/user/topup").size(), 1u);
    EXPECT_TRUE(f.framework->events("state-changed").empty());
}

TEST(TopupRecords, RowsWithLabels) {
    CommandFixture f;
    EXPECT_EQ(f.call("topup_records").value, error_of("need_login", "请先登录。"));
    f.sign_in();
    json::array items{
        json::object{{"status", "success"}, {"payment_method", "wxpay"}, {"money", 10}, {"amount", 10}, {"create_time", 60}},
        json::object{{"status", "SUCCESS"}, {"money", -3}, {"payment_method", nullptr}},
        json::object{{"status", "pending"}, {"payment_method", "alipay"}, {"money", 1.005}},
        json::object{{"payment_method", "一二三四五六七八九十一二三四五六七八九十多"}}};
    f.fake.on("GET", "/api/user/topup/self", FakeReply::ok(json::object{{"items", items}}));
    auto reply = f.call("topup_records");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    const auto& rows = reply.value.as_array();
    ASSERT_EQ(rows.size(), 4u);
    // Row fields come out in this order, with money written to two decimals.
    EXPECT_EQ(json::write_compact(rows[0]),
              R"({"amount":10,"money":"10.00","method":"微信支付","createdAt":60,"status":"success","statusLabel":"已到账"})");
    EXPECT_EQ(rows[1].at("statusLabel"), "处理中");
    EXPECT_EQ(rows[1].at("method"), "—");
    EXPECT_EQ(rows[1].at("money"), "0.00");
    EXPECT_EQ(rows[2].at("method"), "支付宝");
    EXPECT_EQ(rows[2].at("statusLabel"), "未支付");
    EXPECT_EQ(rows[3].at("method"), "一二三四五六七八九十一二三四五六七八九十");
    // Records are asked for as the first page of 20.
    EXPECT_EQ(f.fake.requests_to("/api/user/topup/self")[0].query, "p=1&page_size=20");

    // A null or missing items member gives an empty list rather than an error.
    f.fake.on("GET", "/api/user/topup/self", FakeReply::ok(json::object{{"items", nullptr}}));
    EXPECT_EQ(json::write_compact(f.call("topup_records").value), "[]");
    f.fake.on("GET", "/api/user/topup/self", FakeReply::ok(json::object{}));
    EXPECT_EQ(json::write_compact(f.call("topup_records").value), "[]");
    f.fake.on("GET", "/api/user/topup/self",
              FakeReply::ok(json::object{{"items", json::array{json::object{{"amount", "10"}}}}}));
    EXPECT_EQ(f.call("topup_records").value, error_of("server", "网站返回的数据格式和预期不一致。"));
}

// A top-up record with one of its fields given twice fails the whole list;
// other members may repeat, and the same field in two records is no repeat.
TEST(TopupRecords, FieldGivenTwiceFailsTheWholeReply) {
    struct Case {
        const char* items;
        bool refused;
    };
    // A repeat of amount, money, status or complete_time is refused, even when the values are
    // equal or the second one is null. Repeating an unknown member such as note is accepted, as
    // are the same field in two records and repeats inside a nested object.
    const Case cases[] = {
        {R"([{"amount":10,"amount":20}])", true},
        {R"([{"amount":10},{"money":1,"status":"success","money":2}])", true},
        {R"([{"status":"a","status":null}])", true},
        {R"([{"complete_time":1,"complete_time":1}])", true},
        {R"([{"amount":10,"note":"x","note":"y"}])", false},
        {R"([{"amount":10},{"amount":20}])", false},
        {R"([{"amount":10,"extra":{"amount":1,"amount":2}}])", false},
    };
    CommandFixture f;
    f.sign_in();
    for (const auto& c : cases) {
        // The reply body is served as raw text so the duplicated keys reach the parser exactly as
        // written.
        f.fake.on("GET", "/api/user/topup/self",
                  FakeReply::text(200, std::string(R"({"success":true,"message":"","data":{"items":)") + c.items + "}}",
                                  "application/json"));
        auto reply = f.call("topup_records");
        if (c.refused) {
            EXPECT_EQ(reply.value, error_of("server", "网站返回的数据格式和预期不一致。")) << c.items;
        } else {
            EXPECT_EQ(reply.kind, Kind::ok) << c.items << " " << json::write_compact(reply.value);
        }
    }
}

// Under a German desktop's locale (decimal comma) the money texts keep the point.
TEST(WalletCommands, MoneyTextsKeepThePointUnderACommaLocale) {
    testing::CommaLocale comma;
    // If no decimal-comma locale can be switched on, the test is skipped rather than run under the
    // usual locale.
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this system";
    CommandFixture f;
    f.sign_in();
    json::array items{json::object{{"money", 10}}, json::object{{"money", 2.5}}};
    f.fake.on("GET", "/api/user/topup/self", FakeReply::ok(json::object{{"items", items}}));
    auto rows = f.call("topup_records");
    ASSERT_EQ(rows.kind, Kind::ok) << json::write_compact(rows.value);
    EXPECT_EQ(rows.value.as_array()[0].at("money"), "10.00");
    EXPECT_EQ(rows.value.as_array()[1].at("money"), "2.50");
    // 1,235,000 quota at 500,000 per dollar is 2.47, still written with a point.
    f.fake.on("POST", "/api/user/topup", FakeReply::ok(1235000));
    EXPECT_EQ(json::write_compact(f.call("redeem_code", json::object{{"code", "ABC"}}).value), R"({"added":"$2.47"})");
}

}  // namespace
}  // namespace vorn::app
