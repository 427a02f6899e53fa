/*
 * Tests the page, announcement, release, download, account and diagnose commands through
 * CommandFixture, which routes each call to a fake web service and a fake framework that records
 * events such as open and download-progress. Version comparison is checked directly with
 * version_is_newer. Downloads run against a FakeReleaseHost serving a manifest and a zip, and the
 * download client's before_send hook lets a test issue a second command while the first request is
 * in flight.
 */
#include "command_fixture.hpp"

#include "fakes/fake_release_host.hpp"
#include "util/encoding.hpp"
#include "version_order.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

TEST(VersionOrder, ComparesDottedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // More dotted parts win even when the extra part is 0, parts compare as numbers so 1.10 beats
    // 1.9, and a version with a suffix is neither newer nor older than the bare one.
    const Case cases[] = {
        {"26.1111.1", "26.1111", true}, {"26.1111.0", "26.1111", true}, {"26.1111", "26.1111", false},
        {"26.1112", "26.1111", true},   {"1.10", "1.9", true},          {"1.9", "1.10", false},
        {"2.0-beta", "2.0", false},     {"2.0", "2.0-beta", false},     {"a.1", "0.1", false},
        {"99999999999999999999999", "1", false},  // too many digits counts as 0
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(OpenPage, OpensTheAddressOfEachKind) {
    testing::FixtureOptions options;
    options.status_url = "https://status.example.com/api/status";
    // The mirror's second field is the address opened for codexMirror.
    options.mirror = service::Mirror{"网盘", "https://pan.example.com/s/1", "ab12"};
    CommandFixture f(options);
    const std::string origin = f.service->origin;
    struct Case {
        const char* kind;
        std::optional<std::string> opened;  // none: refused with "不支持打开这个页面。"
    };
    // The status page opens at the origin of the configured status address with its path dropped,
    // and kind names are matched case-sensitively.
    const Case cases[] = {
        {"site", origin},
        {"docs", origin},  // no cached site status
        {"register", origin + "/register"},
        {"reset", origin + "/reset"},
        {"account", origin + "/console/personal"},
        {"topup", origin + "/console/topup"},
        {"status", "https://status.example.com"},
        {"codexMirror", "https://pan.example.com/s/1"},
        {"Site", std::nullopt},
        {"other", std::nullopt},
    };
    for (const auto& c : cases) {
        // Events are cleared per case so each one checks exactly its own open event.
        f.framework->clear();
        auto reply = f.call("open_page", json::object{{"kind", c.kind}});
        if (c.opened) {
            EXPECT_EQ(reply.kind, Kind::ok) << c.kind;
            ASSERT_EQ(f.framework->events("open").size(), 1u) << c.kind;
            EXPECT_EQ(f.framework->events("open")[0], json::value(*c.opened)) << c.kind;
        } else {
            EXPECT_EQ(reply.value, error_of("invalid_input", "不支持打开这个页面。")) << c.kind;
            EXPECT_TRUE(f.framework->events("open").empty()) << c.kind;
        }
    }
    // A browser that fails to open turns into an io error.
    f.framework->set_open_succeeds(false);
    EXPECT_EQ(f.call("open_page", json::object{{"kind", "site"}}).value, error_of("io", "打不开浏览器。"));
}

TEST(OpenPage, StatusPageMustBeHttpsAndNoMirrorIsRefused) {
    testing::FixtureOptions options;
    // Over plain http the status page is refused, and with no mirror configured codexMirror is
    // refused too.
    options.status_url = "http://status.example.com/api/status";
    CommandFixture f(options);
    EXPECT_EQ(f.call("open_page", json::object{{"kind", "status"}}).value.at("code"), "invalid_input");
    EXPECT_EQ(f.call("open_page", json::object{{"kind", "codexMirror"}}).value.at("code"), "invalid_input");
}

TEST(Announcements, IdsKindsExtrasAndTheLimitOfThirty) {
    CommandFixture f;
    json::array list;
    // Blank content is skipped, leaving two real entries plus forty fillers, forty-two in all, of
    // which only the first thirty are returned.
    list.push_back(json::object{{"content", "   "}, {"publishDate", "d0"}, {"type", "ongoing"}, {"extra", ""}});
    list.push_back(json::object{{"content", "维护"}, {"publishDate", "2026-01-01"}, {"type", "notice"}, {"extra", "  "}});
    list.push_back(json::object{{"content", "维护"}, {"publishDate", "2026-01-02"}, {"type", "warning"}, {"extra", "x"}});
    for (int i = 0; i < 40; ++i) {
        list.push_back(json::object{{"content", "n" + std::to_string(i)}, {"publishDate", "d"}, {"type", "success"}});
    }
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{{"announcements", list}}));
    auto reply = f.call("announcements");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    const auto& items = reply.value.as_array();
    ASSERT_EQ(items.size(), 30u);
    // The id is the SHA-256 hex of publish date, a NUL byte, then content, so the two entries with
    // the same content but different dates get different ids.
    std::string material = std::string("2026-01-01") + '\0' + "维护";
    EXPECT_EQ(items[0].at("id"), json::value(encoding::sha256_hex(material)));
    // The notice type is reported as default, and extra text made only of spaces becomes null.
    EXPECT_EQ(items[0].at("kind"), "default");
    EXPECT_TRUE(items[0].at("extra").is_null());
    EXPECT_EQ(items[0].at("isNew"), true);
    EXPECT_NE(items[0].at("id"), items[1].at("id"));
    EXPECT_EQ(items[1].at("kind"), "warning");
    EXPECT_EQ(items[1].at("extra"), "x");
    // Items 2 to 29 are the fillers n0 to n27 in order.
    EXPECT_EQ(items[29].at("content"), "n27");

    {
        // The seen list is changed under the state lock; once the first id is in it, that
        // announcement is no longer new.
        auto lock = f.service->lock_state();
        f.service->state.launcher_state.seen_announcements.push_back(std::string(items[0].at("id").as_string()));
    }
    EXPECT_EQ(f.call("announcements").value.as_array()[0].at("isNew"), false);
}

TEST(ReleaseInfo, NoManifestFallsBackToTheConfiguredMirror) {
    testing::FixtureOptions options;
    // Port 1 on loopback yields no manifest, so the reply carries only the configured mirror, with
    // its empty code given as null.
    options.release_base = "http://127.0.0.1:1/none";
    options.mirror = service::Mirror{"网盘", "https://pan.example.com/s/1", ""};
    CommandFixture f(options);
    auto reply = f.call("release_info", json::object{{"force", true}});
    ASSERT_EQ(reply.kind, Kind::ok);
    EXPECT_EQ(json::write_compact(reply.value), R"({"codex":null,"codexIsNewer":false,"mirror":{"label":"网盘","code":null}})");
}

struct DownloadSetup {
    testing::FakeReleaseHost host;
    // The manifest's size and sha256 are computed from these bytes so that the downloaded file
    // passes its checks.
    std::string bytes = std::string(200'000, 'z');
    std::unique_ptr<CommandFixture> f;
    DownloadSetup() {
        host.put("/rel/Codex.zip", bytes);
        host.put("/rel/codex.json",
                 R"({"schema":1,"codex":{"win-x64":{"version":"26.1","file":"Codex.zip","size":)" +
                     std::to_string(bytes.size()) + R"(,"sha256":")" + encoding::sha256_hex(bytes) +
                     R"(","urls":["Codex.zip"]}}})",
                 "application/json");
        testing::FixtureOptions options;
        options.release_base = host.origin() + "/rel";
        f = std::make_unique<CommandFixture>(options);
    }
};

TEST(DownloadCodex, DownloadsWithProgressAndRefusesASecondDownloadMeanwhile) {
    DownloadSetup s;
    auto& f = *s.f;
    std::optional<CommandReply> second;
    // The hook runs before each request; the first time the zip itself is requested it starts a
    // second download, which must be refused while the first is still running.
    f.download_client->before_send = [&](const service::HttpRequest& r) {
        if (!second && r.url.ends_with("/Codex.zip")) second = f.call("download_codex");
    };
    auto reply = f.call("download_codex");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_EQ(reply.value.at("name"), "Codex.zip");
    EXPECT_EQ(reply.value.at("sizeBytes"), s.bytes.size());
    EXPECT_EQ(reply.value.at("kind"), "zip");
    EXPECT_EQ(reply.value.at("source"), "downloaded");
    auto progress = f.framework->events("download-progress");
    ASSERT_FALSE(progress.empty());
    // The last progress event reports the whole file as received, out of the same total.
    EXPECT_EQ(json::write_compact(progress.back()),
              R"({"received":)" + std::to_string(s.bytes.size()) + R"(,"total":)" + std::to_string(s.bytes.size()) + "}");

    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->value, error_of("invalid_input", "已经在下载了，请稍等。"));
    // The refused second call is logged as a failed download with its code and message.
    EXPECT_TRUE(f.log_text().ends_with("下载 Codex 安装包 失败 [invalid_input] 已经在下载了，请稍等。\n")) << f.log_text();
}

TEST(DownloadCodex, CancelledDownloadIsNotLogged) {
    DownloadSetup s;
    auto& f = *s.f;
    f.download_client->before_send = [&](const service::HttpRequest& r) {
        if (r.url.ends_with("/Codex.zip")) {
            // Cancelling just as the zip request goes out makes the running download end as
            // cancelled.
            EXPECT_EQ(f.call("cancel_download").kind, Kind::ok);
        }
    };
    auto reply = f.call("download_codex");
    EXPECT_EQ(reply.value, error_of("cancelled", "已取消下载。下次会从断的地方接着下。"));
    // A cancelled download writes no failure line to the log.
    EXPECT_EQ(f.log_text().find("失败"), std::string::npos) << f.log_text();
}

TEST(AccountCommands, SignedOutCallsNeedALoginAndSendNothing) {
    CommandFixture f;
    for (const char* call : {R"(["market",{}])", R"(["topup_info",{}])", R"(["topup_quote",{"amount":10}])",
                             R"(["topup_pay",{"amount":10,"method":"alipay"}])", R"(["list_models",{"group":"g"}])"}) {
        // Each entry is a command name and its arguments, packed as a JSON array to keep the table
        // compact.
        auto parsed = *json::parse(call).parsed;
        auto reply = f.call(std::string(parsed.as_array()[0].as_string()), parsed.as_array()[1]);
        EXPECT_EQ(reply.value, error_of("need_login", "请先登录。")) << call;
    }
    // Neither the top-up nor the pricing endpoint was contacted.
    EXPECT_TRUE(f.fake.requests_to("/api/user/topup/info").empty());
    EXPECT_TRUE(f.fake.requests_to("/api/pricing").empty());
}

TEST(Diagnose, AnUnreachableSiteStillAnswersWithItsChecks) {
    CommandFixture f;
    // Stopping the fake makes the site unreachable; diagnose still answers ok with five checks,
    // the site check first and failed.
    f.fake.stop();
    auto reply = f.call("diagnose");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    const auto& items = reply.value.as_array();
    ASSERT_EQ(items.size(), 5u) << json::write_compact(reply.value);
    EXPECT_EQ(items[0].at("key"), "site");
    EXPECT_EQ(items[0].at("status"), "fail");
}

}  // namespace
}  // namespace vorn::app
