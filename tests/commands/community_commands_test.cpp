/*
 * Checks the commands that list and open community group links, all fed from the fake site's
 * status reply. Each entry a test serves is read from the `api_info` array of `/api/status`, with
 * a route name, a URL and an optional description. The listing tests show which links survive, how
 * they are normalised and how many are kept. The open tests show that only a currently listed link
 * is opened, and that sandbox mode records nothing.
 */
#include "command_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

// The description defaults to empty, so most entries test only the name and URL rules.
json::object entry(std::string route, std::string url, std::string description = "") {
    return {{"route", std::move(route)}, {"url", std::move(url)}, {"description", std::move(description)}};
}

void serve_links(CommandFixture& f, json::array entries) {
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{{"api_info", std::move(entries)}}));
}

TEST(Communities, ListsAtMostFourAcceptableDistinctGroupLinks) {
    CommandFixture f;
    serve_links(f, {entry("http", "http://qm.qq.com/a"),
                    entry("port", "https://qm.qq.com:8443/a"),
                    entry("user", "https://me@qm.qq.com/a"),
                    entry("host", "https://qm.qq.com.evil.example/a"),
                    entry("long", "https://qm.qq.com/" + std::string(300, 'x')),
                    entry("  一 ", " https://QM.qq.com:443/q/1 ", " 主群 "),
                    entry("again", "https://qm.qq.com/q/1"),
                    entry(" ", "https://jq.qq.com/?k=2"),
                    entry(std::string(50, 'n'), "https://qun.qq.com/3"),
                    entry("four", "https://qm.qq.com/q/4"),
                    entry("five", "https://qm.qq.com/q/5")});
    auto reply = f.call("communities");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_EQ(json::write_compact(reply.value),
              R"([{"name":"一","desc":"主群","url":"https://qm.qq.com/q/1"},)"
              R"({"name":"官方 QQ 群","desc":"","url":"https://jq.qq.com/?k=2"},)"
              R"({"name":")" + std::string(40, 'n') + R"(","desc":"","url":"https://qun.qq.com/3"},)"
              R"({"name":"four","desc":"","url":"https://qm.qq.com/q/4"}])");
}

TEST(Communities, EmptyWithoutTheSetting) {
    CommandFixture f;
    // A failing status request is not an error for this command: the reply is just an empty list.
    f.fake.on("GET", "/api/status", FakeReply::text(500, "down"));
    EXPECT_EQ(json::write_compact(f.call("communities").value), "[]");
}

// The fixture starts in sandbox mode. There a listed link answers false and records nothing, while
// an unlisted one is refused. With the sandbox off, the trimmed link is opened once and the answer
// is true.
TEST(OpenCommunity, OpensOnlyListedLinksAndNothingInSandbox) {
    CommandFixture f;
    serve_links(f, {entry("one", "https://qm.qq.com/q/1")});
    const json::value gone = error_of("invalid_input", "加群链接暂不可用，请稍后重试。");
    EXPECT_EQ(f.call("open_community", json::object{{"url", " https://qm.qq.com/q/1 "}}).value, false);
    EXPECT_EQ(f.call("open_community", json::object{{"url", "https://qm.qq.com/q/2"}}).value, gone);
    EXPECT_TRUE(f.framework->records().empty());

    f.service->paths.sandbox = false;
    EXPECT_EQ(f.call("open_community", json::object{{"url", " https://qm.qq.com/q/1 "}}).value, true);
    auto records = f.framework->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "open");
    EXPECT_EQ(records[0].payload, "https://qm.qq.com/q/1");
    // A URL that was never listed gets the same refusal as an unlisted group link, even with the
    // sandbox off.
    EXPECT_EQ(f.call("open_community", json::object{{"url", "https://example.com/"}}).value, gone);
    // Once opening fails, a listed link gives an io error instead of true.
    f.framework->set_open_succeeds(false);
    EXPECT_EQ(f.call("open_community", json::object{{"url", "https://qm.qq.com/q/1"}}).value,
              error_of("io", "打不开浏览器。请用手机 QQ 扫旁边的二维码。"));
}

}  // namespace
}  // namespace vorn::app
