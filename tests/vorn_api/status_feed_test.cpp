// The status page feed: fetching a document by address, and reading groups and models.
#include "vorn_api/json_url.hpp"
#include "vorn_api/status_feed.hpp"
#include "fakes/fake_status_host.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::FakeStatusHost;
using testing::WebFixture;

TEST(JsonUrl, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://status.example.com/feed.json", true},
        {"HTTPS://status.example.com", true},
        {"http://127.0.0.1:8080/feed", true},
        {"http://localhost/feed", true},
        {"http://LOCALHOST:1/feed", true},
        {"http://status.example.com/feed", false},
        {"http://127.0.0.2/feed", false},
        {"http://[::1]/feed", false},
        {"http://127.0.0.1@evil.example/feed", false},
        {"ftp://127.0.0.1/feed", false},
        {"file:///etc/passwd", false},
        {"https:feed", false},
        {"/relative/feed", false},
        {"", false},
        {"https://", false},
        {"https://exa mple.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_document_url(c.url), c.allowed) << c.url;
}

TEST(JsonUrl, FetchSendsTwoHeadersAndMapsFailures) {
    FakeStatusHost host;
    host.serve(FakeStatusHost::sample_feed());
    WebFixture f;
    auto got = fetch_json_url(*f.service, host.url());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json::write_compact(FakeStatusHost::sample_feed()));
    const auto sent = host.server().requests().at(0);
    // Apart from the host header, exactly these two headers are sent, lower-cased and in this
    // order, and no cookie is attached.
    EXPECT_EQ(testing::headers_without_host(sent),
              (testing::HeaderList{{"accept", "application/json"}, {"user-agent", "VornCodexLauncher/9.9.9"}}));
    EXPECT_EQ(sent.header("cookie"), nullptr);

    struct Case {
        const char* what;
        FakeReply reply;
        AppError want;
    } cases[] = {
        {"not found", FakeReply::text(404, "gone"), AppError::make("server", "状态页暂时读不到（HTTP 404）。")},
        {"rate limited is just a status here", FakeReply::json(429, json::object{}),
         AppError::make("server", "状态页暂时读不到（HTTP 429）。")},
        {"cut short", [] { FakeReply r = FakeReply::json(200, FakeStatusHost::sample_feed()); r.mode = FakeReply::Mode::cut_body; return r; }(),
         AppError::make("network", "网络请求没有成功，请稍后重试。")},
        {"dropped", [] { FakeReply r; r.mode = FakeReply::Mode::drop; return r; }(),
         AppError::make("network", "网络请求没有成功，请稍后重试。")},
    };
    for (const auto& c : cases) {
        host.serve(c.reply);
        auto failed = fetch_json_url(*f.service, host.url());
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error(), c.want) << c.what;
    }

    host.server().clear_requests();
    // A disallowed address fails with invalid_input before any request is sent, which the cleared
    // request log confirms.
    EXPECT_EQ(fetch_json_url(*f.service, "http://example.com/feed").error(), AppError::make("invalid_input", "地址无效。"));
    EXPECT_TRUE(host.server().requests().empty());
    host.server().stop();
    EXPECT_EQ(fetch_json_url(*f.service, host.url()).error(),
              AppError::make("network", "连不上服务器，请检查网络或代理设置。"));
}

TEST(JsonUrl, BodyDecodedByItsCharset) {
    // The charset parameter picks the decoder and may be quoted. Without a charset the body is
    // read as UTF-8, and each invalid byte becomes U+FFFD. An empty content type passes valid text
    // through.
    EXPECT_EQ(decode_body_text("caf\xe9", "application/json; charset=ISO-8859-1"), "café");
    EXPECT_EQ(decode_body_text("\x80", "text/plain; charset=\"windows-1252\""), "€");
    EXPECT_EQ(decode_body_text("caf\xe9", "application/json"), "caf\uFFFD");
    EXPECT_EQ(decode_body_text("汉", "application/json; charset=utf-8"), "汉");
    EXPECT_EQ(decode_body_text("ok", ""), "ok");
}

// A feed in a Chinese charset arrives as the text it names, over the wire.
TEST(JsonUrl, AFeedInGbkOrBig5ReadsAsItsText) {
    struct Case {
        const char* content_type;
        const char* body;
        const char* text;
    };
    const Case cases[] = {
        {"application/json; charset=GBK", "{\"name\":\"\xD6\xD0\xCE\xC4\"}", "{\"name\":\"中文\"}"},
        {"application/json; charset=big5", "{\"name\":\"\xA4\xA4\xA4\xE5\"}", "{\"name\":\"中文\"}"},
    };
    FakeStatusHost host;
    WebFixture f;
    for (const auto& c : cases) {
        // The same decoding runs on a real fetch, so the returned string is UTF-8 whatever charset
        // the host declared.
        host.serve(FakeReply::text(200, c.body, c.content_type));
        auto got = fetch_json_url(*f.service, host.url());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.text) << c.content_type;
    }
}

TEST(JsonUrl, AFeedBeyondTheBodyCapIsRefused) {
    FakeStatusHost host;
    // A body of one byte over kMaxReplyBytes is refused as a "server" error, not as a network
    // error.
    host.serve(FakeReply::text(200, std::string(kMaxReplyBytes + 1, ' '), "application/json"));
    WebFixture f;
    auto got = fetch_json_url(*f.service, host.url());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::make("server", "网站返回的内容太大，无法读取。"));
}

// Dereferences the parse result without a check, so it is used only on literals known to be valid
// JSON.
json::value parse(std::string_view text) { return *json::parse(text).parsed; }

TEST(StatusFeed, SampleGroupsRead) {
    const json::value feed = FakeStatusHost::sample_feed();
    std::vector<StatusGroup> groups;
    const auto& list = feed.at("groups").as_array();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto g = parse_status_feed(i, list[i])) groups.push_back(std::move(*g));
    ASSERT_EQ(groups.size(), 2u);
    // uptime counts both operational and degraded as up, so the history here gives 100.0. The
    // later model has one up entry out of three and gives 33.3. A model with no history has no
    // uptime and no latency.
    const StatusModel gpt{"gpt-5", "operational", "正常", 790, "2026-12-13T15:10:00Z", true,
                          {{"operational", "正常", 820, "2026-12-13T15:00:00Z"},
                           {"degraded", "响应较慢", 2400, "2026-12-13T15:05:00Z"},
                           {"operational", "正常", 790, "2026-12-13T15:10:00Z"}},
                          100.0};
    const StatusModel embedding{"text-embedding-3-large", "operational", "正常", std::nullopt, std::nullopt, false, {},
                                std::nullopt};
    const StatusModel claude{"claude-sonnet-4-5", "operational", "正常", 1311, std::nullopt, false,
                             {{"outage", "暂不可用", std::nullopt, "2026-12-13T15:00:00Z"},
                              {"timeout", "暂时无响应", std::nullopt, "2026-12-13T15:05:00Z"},
                              {"operational", "正常", 1311, "2026-12-13T15:10:00Z"}},
                             33.3};
    EXPECT_EQ(groups[0], (StatusGroup{"openai", "OpenAI", {gpt, embedding}}));
    EXPECT_EQ(groups[1], (StatusGroup{"anthropic", "Anthropic", {claude}}));
}

TEST(StatusFeed, GroupIdsNamesAndDroppedGroups) {
    auto g = parse_status_feed(0, parse(R"({"models": [{"id": "m"}]})"));
    ASSERT_TRUE(g);
    // Without an id the group becomes "group-N", with N equal to the index plus one, and the name
    // falls back to that id.
    EXPECT_EQ(g->id, "group-1");
    EXPECT_EQ(g->name, "group-1");
    // A blank id also falls back, here to "group-5" for index 4, while the name is trimmed.
    g = parse_status_feed(4, parse(R"({"id": " ", "name": " 名字 ", "models": [{"id": "m"}]})"));
    EXPECT_EQ(g->id, "group-5");
    EXPECT_EQ(g->name, "名字");

    // A group is dropped when no model has a usable id: a missing, empty or numeric id, a bare
    // string or null. It is also dropped when "models" is not an array, is empty or is absent, or
    // when the group itself is not an object.
    for (const char* bad : {R"({"models": [{"status": "operational"}, {"id": ""}, {"id": 5}, "m", null]})",
                            R"({"models": {"id": "m"}})", R"({"models": []})", R"({"id": "g"})", R"([{"id": "m"}])",
                            R"("models")"})
        EXPECT_FALSE(parse_status_feed(0, parse(bad))) << bad;

    json::array models;
    for (int i = 0; i < 600; ++i) models.push_back(json::object{{"id", "m" + std::to_string(i)}});
    g = parse_status_feed(0, json::object{{"models", models}});
    // Models are cut to the first 500, so m499 is the last one kept.
    ASSERT_EQ(g->models.size(), 500u);
    EXPECT_EQ(g->models.back().id, "m499");
}

TEST(StatusFeed, ModelFields) {
    auto model = [](std::string id, std::string status, std::string label, std::optional<std::uint64_t> latency = {},
                    std::optional<std::string> checked_at = {}, bool codex = false) {
        StatusModel m;
        m.id = std::move(id);
        m.status = std::move(status);
        m.label = std::move(label);
        m.latency_ms = latency;
        m.checked_at = std::move(checked_at);
        m.codex = codex;
        return m;
    };
    struct Case {
        const char* model;
        StatusModel want;
    } cases[] = {
        {R"({"id": "m", "status": "   "})", model("m", "unknown", "状态待确认")},
        {R"({"id": "m", "status": "Operational"})", model("m", "Operational", "状态待确认")},
        {R"({"id": "m", "status": "unchecked", "latency_ms": 12.5})", model("m", "unchecked", "待检测", 13)},
        {R"({"id": "m", "status": "stale", "latency_ms": 12.4})", model("m", "stale", "数据待更新", 12)},
        {R"({"id": "m", "latency_ms": -1})", model("m", "unknown", "状态待确认")},
        {R"({"id": "m", "latency_ms": "12"})", model("m", "unknown", "状态待确认")},
        {R"({"id": "m", "latency_ms": 1e30})", model("m", "unknown", "状态待确认", UINT64_MAX)},
        {R"({"id": "m", "latency_ms": 18446744073709551615})", model("m", "unknown", "状态待确认", UINT64_MAX)},
        {R"({"id": "m", "latency_ms": -0.0, "checked_at": " now "})", model("m", "unknown", "状态待确认", 0, "now")},
        {R"({"id": "  gpt-4o  ", "history": "none"})", model("gpt-4o", "unknown", "状态待确认", std::nullopt, std::nullopt, true)},
    };
    for (const auto& c : cases) {
        auto g = parse_status_feed(0, json::object{{"models", json::array{parse(c.model)}}});
        ASSERT_TRUE(g) << c.model;
        EXPECT_EQ(g->models.at(0), c.want) << c.model;
    }
    const std::string long_id(200, 'x');
    auto g = parse_status_feed(0, json::object{{"models", json::array{json::object{{"id", long_id}}}}});
    // Ids are cut to 120 characters.
    EXPECT_EQ(g->models.at(0).id, std::string(120, 'x'));
    // An OpenAI model that is not a chat model, and a Claude model, are not Codex's own.
    g = parse_status_feed(0, parse(R"({"models": [{"id": "gpt-image-1"}, {"id": "claude-opus-4-1"}, {"id": "o3"}]})"));
    EXPECT_FALSE(g->models.at(0).codex);
    EXPECT_FALSE(g->models.at(1).codex);
    EXPECT_TRUE(g->models.at(2).codex);
}

TEST(StatusFeed, HistoryKeepsTheLast48AndGivesUptime) {
    auto model_with = [](const json::array& history) {
        auto g = parse_status_feed(0, json::object{{"models", json::array{json::object{{"id", "m"}, {"history", history}}}}});
        return g->models.at(0);
    };
    json::array sixty;
    for (int i = 1; i <= 60; ++i) sixty.push_back(json::object{{"status", "operational"}, {"latency_ms", i}});
    sixty.push_back("not an object");
    StatusModel m = model_with(sixty);
    // A non-object entry is skipped, and only the last 48 objects are kept, so latencies 13 to 60
    // remain.
    ASSERT_EQ(m.history.size(), 48u);
    EXPECT_EQ(m.history.front().latency_ms, 13u);
    EXPECT_EQ(m.history.back().latency_ms, 60u);

    auto statuses = [](std::initializer_list<const char*> words) {
        json::array a;
        for (const char* w : words) a.push_back(json::object{{"status", w}});
        return a;
    };
    // unchecked, stale and unknown leave the count entirely, so a history made only of them has no
    // uptime. outage and timeout count as down.
    EXPECT_EQ(model_with(statuses({"unchecked", "stale"})).uptime, std::nullopt);
    EXPECT_EQ(model_with(statuses({"operational", "degraded", "outage"})).uptime, 66.7);
    // Only operational and timeout are counted here, giving 1 of 2 = 50.0.
    EXPECT_EQ(model_with(statuses({"operational", "timeout", "unknown", "stale"})).uptime, 50.0);
    json::array mostly_good = statuses({"outage"});
    for (int i = 0; i < 47; ++i) mostly_good.push_back(json::object{{"status", "operational"}});
    // 47 of 48 is 97.916…, shown rounded to one decimal as 97.9.
    EXPECT_EQ(model_with(mostly_good).uptime, 97.9);
    json::array blank_status{json::object{{"status", " "}}, json::object{}};
    EXPECT_EQ(model_with(blank_status).uptime, std::nullopt);  // both read as "unknown"
}

TEST(StatusFeed, FlaggedModelsWalkGroupsInOrder) {
    auto group = [](std::vector<const char*> ids) {
        json::array models;
        for (const char* id : ids) models.push_back(json::object{{"id", id}});
        return *parse_status_feed(0, json::object{{"models", models}});
    };
    const std::vector<StatusGroup> groups{group({"gpt-5", "claude-x", "gpt-4o"}), group({"claude-y"}), group({"gpt-5"})};
    std::vector<std::string> flagged;
    StatusModelCursor cursor;
    while (auto m = next_flagged_status_model(groups, cursor)) flagged.push_back(m->id);
    // The second gpt-5 comes from another group and is returned again, so repeats across groups
    // are not merged.
    EXPECT_EQ(flagged, (std::vector<std::string>{"gpt-5", "gpt-4o", "gpt-5"}));
    // Once the walk has passed the end it keeps returning nothing, and an empty group list returns
    // nothing on the first call.
    EXPECT_FALSE(next_flagged_status_model(groups, cursor));
    StatusModelCursor empty;
    EXPECT_FALSE(next_flagged_status_model({}, empty));
}

}  // namespace
}  // namespace vorn::api
