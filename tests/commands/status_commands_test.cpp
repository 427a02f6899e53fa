/*
 * Tests the service_status command. It reads a JSON status feed from a fake host, on the manual
 * clock, and turns it into a report grouped by vendor. A report is cached for ten minutes. While a
 * report is held, a forced call within 30 seconds of the last read returns the cached report. A
 * failed read keeps the last good report, and a failed attempt holds back unforced reads for 30
 * seconds. StatusFixture builds a CommandFixture whose status address is the fake host's URL, then
 * swaps in the manual clock.
 */
#include "command_fixture.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/fake_status_host.hpp"

#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using testing::FakeStatusHost;
using testing::FixtureOptions;
using Kind = CommandReply::Kind;

// Builds fixture options that differ only in the status address; an empty optional means there is
// no address.
FixtureOptions with_status_url(std::optional<std::string> url) {
    FixtureOptions options;
    options.status_url = std::move(url);
    return options;
}

struct StatusFixture {
    FakeStatusHost host;
    // host is declared before f, and members are initialised in declaration order, so host.url()
    // is ready when f is built.
    CommandFixture f{with_status_url(host.url())};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    StatusFixture() { f.service->clock = clock; }

    CommandReply status(bool force) { return f.call("service_status", json::object{{"force", force}}); }
    // Counts requests to the feed path, which is the number of real feed reads.
    std::size_t reads() { return host.server().requests_to(FakeStatusHost::kPath).size(); }
};

TEST(ServiceStatus, BuildsTheReportFromTheFeed) {
    StatusFixture s;
    s.host.serve(FakeStatusHost::sample_feed());
    auto reply = s.status(false);
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    // Uptime treats degraded as up. A history of operational, degraded, operational gives 100.0;
    // outage, timeout, operational gives 33.3; an empty history gives null.
    const std::string gpt =
        R"({"id":"gpt-5","status":"operational","label":"正常","latencyMs":790,"checkedAt":"2026-12-13T15:10:00Z","codex":true,)"
        R"("history":[{"status":"operational","label":"正常","latencyMs":820,"checkedAt":"2026-12-13T15:00:00Z"},)"
        R"({"status":"degraded","label":"响应较慢","latencyMs":2400,"checkedAt":"2026-12-13T15:05:00Z"},)"
        R"({"status":"operational","label":"正常","latencyMs":790,"checkedAt":"2026-12-13T15:10:00Z"}],"uptime":100.0})";
    const std::string embedding =
        R"({"id":"text-embedding-3-large","status":"operational","label":"正常","latencyMs":null,"checkedAt":null,)"
        R"("codex":false,"history":[],"uptime":null})";
    const std::string claude =
        R"({"id":"claude-sonnet-4-5","status":"operational","label":"正常","latencyMs":1311,"checkedAt":null,"codex":false,)"
        R"("history":[{"status":"outage","label":"暂不可用","latencyMs":null,"checkedAt":"2026-12-13T15:00:00Z"},)"
        R"({"status":"timeout","label":"暂时无响应","latencyMs":null,"checkedAt":"2026-12-13T15:05:00Z"},)"
        R"({"status":"operational","label":"正常","latencyMs":1311,"checkedAt":"2026-12-13T15:10:00Z"}],"uptime":33.3})";
    // The top-level models list holds only the entries marked codex, here just the first model,
    // while the groups keep every model.
    const std::string expected =
        R"({"overallStatus":"degraded","overallLabel":"响应较慢","overallMessage":"","generatedAt":null,"groups":[)"
        R"({"id":"openai","name":"OpenAI","models":[)" + gpt + "," + embedding + R"(]},)"
        R"({"id":"anthropic","name":"Anthropic","models":[)" + claude + R"(]}],"models":[)" + gpt +
        R"(],"fetchedAt":1700000000000})";
    EXPECT_EQ(json::write_compact(reply.value), expected);
    const auto requests = s.host.server().requests_to(FakeStatusHost::kPath);
    ASSERT_EQ(requests.size(), 1u);
    // The target equals the bare path, so no query string is added to the feed address.
    EXPECT_EQ(requests[0].target, FakeStatusHost::kPath);

    // An empty feed is a report too; a feed that is not an object is not.
    StatusFixture empty;
    // An unrecognised overall value gives the unknown status, and with no groups both lists are
    // empty.
    empty.host.serve(json::object{{"overall", "fine"}});
    EXPECT_EQ(json::write_compact(empty.status(false).value),
              R"({"overallStatus":"unknown","overallLabel":"状态待确认","overallMessage":"","generatedAt":null,)"
              R"("groups":[],"models":[],"fetchedAt":1700000000000})");
}

TEST(ServiceStatus, CachesThrottlesAndKeepsTheLastGoodReport) {
    StatusFixture s;
    s.host.serve(FakeStatusHost::sample_feed());
    auto first = s.status(false);
    ASSERT_EQ(first.kind, Kind::ok);
    s.clock->advance(10'000);
    EXPECT_EQ(s.status(true).value, first.value);  // forced, but the last read is recent
    EXPECT_EQ(s.reads(), 1u);
    // Exactly 30,000 ms after the last read, a forced call is let through, so its fetchedAt is
    // 1,700,000,000,000 + 30,000.
    s.clock->advance(20'000);
    auto forced = s.status(true);
    EXPECT_EQ(s.reads(), 2u);
    EXPECT_EQ(forced.value.at("fetchedAt"), 1'700'000'030'000);
    // 599,999 ms after the forced read the report is still fresh. One more millisecond makes it
    // 600,000 ms old, and an unforced call then reads.
    s.clock->advance(599'999);
    EXPECT_EQ(s.status(false).value, forced.value);
    EXPECT_EQ(s.reads(), 2u);
    s.clock->advance(1);
    // A JSON array is not a feed object, so this read fails.
    s.host.serve(FakeReply::text(200, "[]", "application/json"));
    EXPECT_EQ(s.status(false).value, forced.value);  // the read failed: the old report stands
    EXPECT_EQ(s.reads(), 3u);
    s.clock->advance(29'999);
    EXPECT_EQ(s.status(false).value, forced.value);  // stale, but the failed read was recent
    EXPECT_EQ(s.reads(), 3u);
}

TEST(ServiceStatus, FailuresWithoutAReport) {
    StatusFixture s;
    s.host.serve(FakeReply::text(200, "not json", "text/plain"));
    const auto bad = error_of("server", "状态页返回的数据格式和预期不一致。");
    EXPECT_EQ(s.status(false).value, bad);
    // Straight after a failed attempt, with no report to fall back on, the next unforced call does
    // not read. It answers with a retry-later network error instead.
    EXPECT_EQ(s.status(false).value, error_of("network", "服务状态暂时读不到，稍后会自动重试。"));
    EXPECT_EQ(s.reads(), 1u);
    // A forced call is not held back by that failed attempt: it reads again and reports the HTTP
    // status.
    s.host.serve(FakeReply::text(503, "down"));
    EXPECT_EQ(s.status(true).value, error_of("server", "状态页暂时读不到（HTTP 503）。"));
    EXPECT_EQ(s.reads(), 2u);
    // 30,000 ms after the last attempt an unforced call reads again, and a JSON array again fails
    // as a format error.
    s.clock->advance(30'000);
    s.host.serve(FakeReply::text(200, "[1]", "application/json"));
    EXPECT_EQ(s.status(false).value, bad);
    // None of these failures writes anything to the log.
    EXPECT_EQ(s.f.log_text(), "");

    // Both an absent address and an address of only spaces count as having no status service.
    for (std::optional<std::string> url : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        CommandFixture none{with_status_url(url)};
        for (bool force : {false, true}) {
            EXPECT_EQ(none.call("service_status", json::object{{"force", force}}).value,
                      error_of("unsupported", "这个版本没有接入服务状态。"));
        }
        // No attempt time is recorded when there is no address.
        EXPECT_FALSE(none.service->state.status_attempt_at);
    }
    // A plain http address is refused as invalid input.
    CommandFixture plain_http{with_status_url("http://example.com/status.json")};
    EXPECT_EQ(plain_http.call("service_status", json::object{{"force", true}}).value,
              error_of("invalid_input", "地址无效。"));
}

}  // namespace
}  // namespace vorn::app
