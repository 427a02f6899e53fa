/*
 * Tests the usage_logs and usage commands against the fake web service. usage_logs takes a query
 * in object or array form and turns it into a paged request to /api/log/self. It shapes each log
 * item into a display row, and on page one it also asks /api/log/self/stat for the cost over the
 * range. usage asks the stat endpoint twice, first for today and then for the week. pairs_of
 * splits a recorded query string so the tests can check exactly what was sent.
 */
#include "command_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

// The query pairs as sent (no value is encoded in these tests).
std::map<std::string, std::string> pairs_of(const std::string& query) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    // The empty check returns an empty map when there is no query. Allowing pos to equal the size
    // lets a trailing '&' produce one empty key.
    while (pos <= query.size() && !query.empty()) {
        auto amp = query.find('&', pos);
        auto piece = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = piece.find('=');
        // A piece without '=' maps to an empty value, and a repeated key keeps its last value. For
        // example, "a=1&b" gives {a: "1", b: ""}.
        out[piece.substr(0, eq)] = eq == std::string::npos ? "" : piece.substr(eq + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return out;
}

// Builds n minimal log items whose created_at values run 100, 101 and so on.
json::array log_items(int n) {
    json::array items;
    for (int i = 0; i < n; ++i) items.push_back(json::object{{"created_at", 100 + i}, {"model_name", "gpt-5"}});
    return items;
}

TEST(UsageLogs, ShapesARowAndAsksForTheRangeCostOnPageOne) {
    CommandFixture f;
    f.sign_in();
    json::object item{{"created_at", 1700000000},
                      {"model_name", "gpt-5"},
                      {"token_name", "ci"},
                      {"quota", 2500},
                      {"prompt_tokens", 12840},
                      {"completion_tokens", -3},
                      {"use_time", 9},
                      {"is_stream", true},
                      {"group", "default"},
                      {"request_id", nullptr},
                      {"other", R"({"frt":1234,"cache_tokens":7,"model_ratio":0.625,"completion_ratio":8})"}};
    // A total of 120 with a page size of 50 means page one has more to show, even though only one
    // item comes back.
    f.fake.on("GET", "/api/log/self", FakeReply::ok(json::object{{"total", 120}, {"items", json::array{item}}}));
    f.fake.on("GET", "/api/log/self/stat", FakeReply::ok(json::object{{"quota", 1'000'000}}));
    // Page 0 is raised to page 1, and the model filter is trimmed before it is sent.
    auto reply = f.call("usage_logs", json::object{{"query", json::object{{"page", 0}, {"model", "  gpt-5 "}}}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    const auto& page = reply.value.as_object();
    EXPECT_EQ(page.at("total"), 120);
    EXPECT_EQ(page.at("page"), 1);
    EXPECT_EQ(page.at("hasMore"), true);
    // Cost converts quota at 500,000 per dollar, so 1,000,000 gives $2.00.
    EXPECT_EQ(page.at("cost"), "$2.00");
    const auto& row = page.at("rows").as_array().at(0).as_object();
    EXPECT_EQ(row.at("at"), 1700000000);
    EXPECT_EQ(row.at("inputTokens"), 12840);
    // Negative completion tokens are clamped to 0.
    EXPECT_EQ(row.at("outputTokens"), 0);
    // cacheTokens and firstMs are read from the JSON text in other, from cache_tokens and frt.
    EXPECT_EQ(row.at("cacheTokens"), 7);
    EXPECT_EQ(row.at("seconds"), 9);
    EXPECT_EQ(row.at("firstMs"), 1234);
    EXPECT_EQ(row.at("stream"), true);
    // The input price is model_ratio times 2 dollars (0.625 gives $1.25). The output price is the
    // input price times completion_ratio (1.25 x 8 gives $10.00).
    EXPECT_EQ(row.at("summary"), "$1.25 / $10.00");
    EXPECT_EQ(row.at("sections").as_array().size(), 3u);

    auto list = f.fake.requests_to("/api/log/self");
    ASSERT_EQ(list.size(), 1u);
    auto sent = pairs_of(list[0].query);
    EXPECT_EQ(sent["type"], "2");
    EXPECT_EQ(sent["model_name"], "gpt-5");
    EXPECT_EQ(sent["p"], "1");
    EXPECT_EQ(sent["page_size"], "50");
    // With no start in the query, no start_timestamp is sent; with no key filter, no token_name is
    // sent.
    EXPECT_EQ(sent.count("start_timestamp"), 0u);
    EXPECT_EQ(sent.count("token_name"), 0u);
    auto stat = f.fake.requests_to("/api/log/self/stat");
    ASSERT_EQ(stat.size(), 1u);
    // The list request and the cost request carry the same end timestamp, so both cover one range.
    EXPECT_EQ(pairs_of(stat[0].query)["end_timestamp"], sent["end_timestamp"]);
}

TEST(UsageLogs, PagingRules) {
    struct Case {
        json::value query;
        json::value data;
        std::int64_t page;
        bool more;
    };
    // Pages are capped at 200, so page 500 becomes 200 with nothing after it. hasMore is true only
    // in the last case, where page 2 brings a full 50 items and 2 x 50 = 100 is below the total of
    // 120. A reply without items gives false even with a total of 120. A float total is accepted.
    const std::vector<Case> cases = {
        {json::object{{"page", 500}}, json::object{{"total", 100000}, {"items", log_items(50)}}, 200, false},
        {json::object{{"page", 3}}, json::object{{"total", 120}, {"items", log_items(20)}}, 3, false},
        {json::object{{"page", 2}}, json::object{{"total", 12.0}, {"items", log_items(50)}}, 2, false},
        {json::array{2}, json::object{{"total", 120}}, 2, false},
        {json::array{2, 5}, json::object{{"total", 120}, {"items", log_items(50)}}, 2, true},
    };
    CommandFixture f;
    f.sign_in();
    for (const auto& c : cases) {
        f.fake.on("GET", "/api/log/self", FakeReply::ok(c.data));
        auto reply = f.call("usage_logs", json::object{{"query", c.query}});
        ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
        EXPECT_EQ(reply.value.at("page"), c.page) << json::write_compact(c.query);
        EXPECT_EQ(reply.value.at("hasMore"), c.more) << json::write_compact(c.query);
        // Cost is asked for only on page one, so every case here has an empty cost and no stat
        // request is made.
        EXPECT_EQ(reply.value.at("cost"), "");
    }
    EXPECT_TRUE(f.fake.requests_to("/api/log/self/stat").empty());
    // In the array form [page, start], the second element becomes start_timestamp.
    EXPECT_EQ(pairs_of(f.fake.requests_to("/api/log/self").back().query)["start_timestamp"], "5");
}

TEST(UsageLogs, Failures) {
    CommandFixture f;
    EXPECT_EQ(f.call("usage_logs", json::object{{"query", json::object{}}}).value,
              error_of("need_login", "请先登录。"));
    f.sign_in();
    // A 101-character key filter is refused before any request is sent.
    EXPECT_EQ(f.call("usage_logs", json::object{{"query", json::object{{"keyName", std::string(101, 'k')}}}}).value,
              error_of("invalid_input", "筛选条件过长。"));
    EXPECT_TRUE(f.fake.requests_to("/api/log/self").empty());
    f.fake.on("GET", "/api/log/self",
              FakeReply::ok(json::object{{"total", 1}, {"items", json::array{json::object{{"quota", "12"}}}}}));
    EXPECT_EQ(f.call("usage_logs", json::object{{"query", json::object{{"page", 2}}}}).value,
              error_of("server", "网站返回的数据格式和预期不一致。"));
    // These queries are rejected outright rather than answered with an error value: a negative
    // page, a fractional start, a six-element array and a bare string.
    for (auto bad : {json::value(json::object{{"page", -1}}), json::value(json::object{{"start", 1.5}}),
                     json::value(json::array{1, 2, 3, "", "", 6}), json::value("x")}) {
        EXPECT_EQ(f.call("usage_logs", json::object{{"query", bad}}).kind, Kind::rejected) << json::write_compact(bad);
    }
}

TEST(UsageSummary, TrustsOnlyAPlausibleDayStartAndAsksTodayThenTheWeek) {
    CommandFixture f;
    // todayStart 0 is not a plausible start of day, so the command falls back to the 86,400
    // seconds before now.
    EXPECT_EQ(f.call("usage", json::object{{"todayStart", 0}}).value, error_of("need_login", "请先登录。"));
    f.sign_in();
    // The two replies are served in order, so the first stat request is today's and the second is
    // the week's. 250,000 gives $0.50 and 1,000,000 gives $2.00.
    f.fake.on("GET", "/api/log/self/stat",
              std::vector<FakeReply>{FakeReply::ok(json::object{{"quota", 250'000}}),
                                     FakeReply::ok(json::object{{"quota", 1'000'000}})});
    auto reply = f.call("usage", json::object{{"todayStart", 0}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_EQ(json::write_compact(reply.value), R"({"today":"$0.50","week":"$2.00"})");
    auto sent = f.fake.requests_to("/api/log/self/stat");
    ASSERT_EQ(sent.size(), 2u);
    auto today = pairs_of(sent[0].query);
    auto week = pairs_of(sent[1].query);
    const std::int64_t now = std::stoll(today["end_timestamp"]);
    EXPECT_EQ(std::stoll(today["start_timestamp"]), now - 86'400);
    EXPECT_EQ(week["end_timestamp"], today["end_timestamp"]);
    // The week starts six more days before today's start: 86,400 + 518,400 seconds make seven
    // days. Both requests end at the same moment.
    EXPECT_EQ(std::stoll(week["start_timestamp"]), now - 86'400 - 518'400);

    // A plausible day start is used as given.
    f.fake.clear_requests();
    f.fake.on("GET", "/api/log/self/stat", FakeReply::ok(json::object{{"quota", 0}}));
    // An hour before now is plausible, so it is sent unchanged.
    const std::int64_t start = now - 3600;
    ASSERT_EQ(f.call("usage", json::object{{"todayStart", start}}).kind, Kind::ok);
    EXPECT_EQ(pairs_of(f.fake.requests_to("/api/log/self/stat")[0].query)["start_timestamp"], std::to_string(start));

    // A refusal's own message is passed through as a server error.
    f.fake.on("GET", "/api/log/self/stat", FakeReply::refusal("忙"));
    EXPECT_EQ(f.call("usage", json::object{{"todayStart", start}}).value, error_of("server", "忙"));
}

}  // namespace
}  // namespace vorn::app
