// The failures of the account, wallet, market, page and package commands as
// the window sees them: the exact code and message, what happens to the
// session, and the log line each writes (or that it writes none).
#include "command_fixture.hpp"

#include "fakes/fake_account_replies.hpp"
#include "fakes/fake_release_host.hpp"
#include "util/encoding.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

// Messages shared by many rows: a rejected session (401), an unreachable server, a server error
// status and a body of the wrong shape.
constexpr std::string_view kSessionExpired = "登录已失效，请重新登录。";
constexpr std::string_view kConnectFailed = "连不上服务器，请检查网络或代理设置。";
constexpr std::string_view kSiteTrouble = "网站暂时出了点问题，请稍后重试。";
constexpr std::string_view kUnexpectedData = "网站返回的数据格式和预期不一致。";

// A session counts as present when `require_session` converts to true.
bool signed_in(const CommandFixture& f) { return static_cast<bool>(service::require_session(*f.service)); }

// One failing call: its routes, its expected error, and the line it appends
// to the log (none: the log stays as it was).
struct Row {
    // Label printed with every failed expectation of the row.
    const char* what;
    // Optional setup on the fresh fixture, run after any sign-in and before the call.
    std::function<void(CommandFixture&)> arrange;
    std::string command;
    json::value args;
    json::value error;
    // The expected appended log line without its timestamp prefix; nullopt means the log must not
    // change at all.
    std::optional<std::string> log_line;
    // Only the rows whose reply is a 401 or a refusal treated as lost login set this to false.
    bool session_kept = true;
};

// Each row gets a new fixture, so routes, logs and sessions never leak from one row to the next.
// Pass false for commands that must run signed out.
void run_rows(const std::vector<Row>& rows, bool sign_in = true) {
    for (const auto& row : rows) {
        CommandFixture f;
        if (sign_in) f.sign_in();
        if (row.arrange) row.arrange(f);
        // The log is captured before the call, so only what this command appends is compared.
        const std::string before = f.log_text();
        auto reply = f.call(row.command, row.args);
        EXPECT_EQ(reply.kind, Kind::error) << row.what;
        EXPECT_EQ(reply.value, row.error) << row.what << ": " << json::write_compact(reply.value);
        const std::string after = f.log_text();
        // The call may only append to the log; anything rewritten earlier in the text fails here.
        ASSERT_TRUE(after.starts_with(before)) << row.what;
        const std::string added = after.substr(before.size());
        if (row.log_line) {
            // "<days> <hh:mm:ss>Z <line>\n", exactly one line.
            EXPECT_TRUE(added.ends_with(" " + *row.log_line + "\n")) << row.what << ": " << added;
            // One newline means exactly one line was added, for example when a reader below logs
            // its own failure too.
            EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << row.what << ": " << added;
        } else {
            EXPECT_EQ(added, "") << row.what;
        }
        if (sign_in) {
            // Failures that are not authorisation problems must leave the session in place.
            EXPECT_EQ(signed_in(f), row.session_kept) << row.what;
        }
        // No failing call may announce a state change to the window.
        EXPECT_TRUE(f.framework->events("state-changed").empty()) << row.what;
    }
}

// An HTML body with the given status, so the code must classify by status and not by a JSON body.
FakeReply status(int code) { return FakeReply::text(code, "<html>oops</html>", "text/html"); }

// Signed out, every account command answers need_login. Of these, only `topup_pay` writes its
// failure to the log.
TEST(ErrorPaths, SignedOutAccountCommandsNeedALoginAndOnlyTopupPayLogs) {
    const json::value need_login = error_of("need_login", "请先登录。");
    std::vector<Row> rows = {
        {"list_groups", {}, "list_groups", json::object{}, need_login, std::nullopt},
        {"list_models", {}, "list_models", json::object{{"group", "default"}}, need_login, std::nullopt},
        {"market", {}, "market", json::object{}, need_login, std::nullopt},
        {"topup_info", {}, "topup_info", json::object{}, need_login, std::nullopt},
        {"topup_quote", {}, "topup_quote", json::object{{"amount", 10}}, need_login, std::nullopt},
        {"topup_pay", {}, "topup_pay", json::object{{"amount", 10}, {"method", "alipay"}}, need_login,
         "充值下单 失败 [need_login] 请先登录。"},
    };
    for (auto& row : rows) {
        // The routes exist, so need_login can only come from the missing session, not from a
        // missing route.
        row.arrange = [](CommandFixture& f) { testing::add_account_routes(f.fake); };
    }
    run_rows(rows, false);
}

// A groups list as a bare array gets its own wrong-shape message, not the shared one. A refusal
// whose text says the login is gone becomes unauthorized, keeps the site's own text and drops the
// session, just like a 401.
TEST(ErrorPaths, GroupsAndModels) {
    run_rows({
        {"groups in another shape",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(json::array{"default"})); },
         "list_groups", json::object{}, error_of("server", "网站返回的分组格式和预期不一致。"), std::nullopt},
        {"groups, site unreachable", [](CommandFixture& f) { f.fake.stop(); }, "list_groups", json::object{},
         error_of("network", kConnectFailed), std::nullopt},
        {"models, session rejected",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/models", FakeReply::json(401, json::object{})); },
         "list_models", json::object{{"group", "default"}}, error_of("unauthorized", kSessionExpired), std::nullopt,
         false},
        {"models, refusal that says the login is gone",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/models", FakeReply::refusal("未登录且未提供 access token")); },
         "list_models", json::object{{"group", "default"}},
         error_of("unauthorized", "未登录且未提供 access token"), std::nullopt, false},
        {"models, server error",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/models", status(502)); }, "list_models",
         json::object{{"group", "default"}}, error_of("server", kSiteTrouble), std::nullopt},
        {"models not a list of ids",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/models", FakeReply::ok(json::array{1, 2})); },
         "list_models", json::object{{"group", "default"}}, error_of("server", kUnexpectedData), std::nullopt},
    });
}

// Unlike the models refusal above, a refusal here maps to a server error carrying the site's text,
// and the session stays.
TEST(ErrorPaths, Market) {
    run_rows({
        {"session rejected", [](CommandFixture& f) { f.fake.on("GET", "/api/pricing", FakeReply::json(401, json::object{})); },
         "market", json::object{}, error_of("unauthorized", kSessionExpired), std::nullopt, false},
        {"server error", [](CommandFixture& f) { f.fake.on("GET", "/api/pricing", status(500)); }, "market",
         json::object{}, error_of("server", kSiteTrouble), std::nullopt},
        {"refused", [](CommandFixture& f) { f.fake.on("GET", "/api/pricing", FakeReply::refusal("价格暂不可用")); },
         "market", json::object{}, error_of("server", "价格暂不可用"), std::nullopt},
        {"site unreachable", [](CommandFixture& f) { f.fake.stop(); }, "market", json::object{},
         error_of("network", kConnectFailed), std::nullopt},
    });
}

// The realistic offer: minimum 1, alipay, wxpay (at least 10); stripe is not offered.
void offer(CommandFixture& f) { testing::add_account_routes(f.fake); }

// Reads the limit the offer currently reports, so the expected message follows the fake routes
// instead of a copied number.
std::int64_t max_amount(CommandFixture& f) {
    auto info = f.call("topup_info");
    return info.value.at("maxAmount").as_int64();
}

TEST(ErrorPaths, TopupInfoAndQuote) {
    // Built in a separate signed-in fixture before the rows run, because the row needs the exact
    // maximum inside its expected message.
    const std::string too_much = [] {
        CommandFixture f;
        f.sign_in();
        offer(f);
        return "单笔最多充 " + std::to_string(max_amount(f)) + "。要充更多请分几次，或者联系客服。";
    }();
    run_rows({
        {"info, session rejected",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/topup/info", FakeReply::json(401, json::object{})); },
         "topup_info", json::object{}, error_of("unauthorized", kSessionExpired), std::nullopt, false},
        {"info, refused", [](CommandFixture& f) { f.fake.on("GET", "/api/user/topup/info", FakeReply::refusal("充值已关闭")); },
         "topup_info", json::object{}, error_of("server", "充值已关闭"), std::nullopt},
        {"info in another shape",
         [](CommandFixture& f) { f.fake.on("GET", "/api/user/topup/info", FakeReply::ok("online")); }, "topup_info",
         json::object{}, error_of("server", kUnexpectedData), std::nullopt},
        {"quote below the minimum", offer, "topup_quote", json::object{{"amount", 0}},
         error_of("invalid_input", "最少要充 1。"), std::nullopt},
        {"quote above the maximum",
         [](CommandFixture& f) { offer(f); }, "topup_quote",
         json::object{{"amount", std::numeric_limits<std::int64_t>::max()}}, error_of("invalid_input", too_much),
         std::nullopt},
        {"quote, session rejected",
         [](CommandFixture& f) {
             // The quote needs the offer routes in place first. The amount route is then
             // overridden with a 401.
             offer(f);
             f.fake.on("POST", "/api/user/amount", FakeReply::json(401, json::object{}));
         },
         "topup_quote", json::object{{"amount", 10}}, error_of("unauthorized", kSessionExpired), std::nullopt, false},
        {"quote refused with a reason",
         [](CommandFixture& f) {
             offer(f);
             // A 200 reply whose message is "error" is still a refusal. Its `data` string becomes
             // the error message.
             f.fake.on("POST", "/api/user/amount", FakeReply::json(200, json::object{{"message", "error"}, {"data", "金额不对"}}));
         },
         "topup_quote", json::object{{"amount", 10}}, error_of("server", "金额不对"), std::nullopt},
        {"quote without a price",
         [](CommandFixture& f) {
             offer(f);
             // A `data` of "-1" is read as no price, which gets its own message and not the
             // generic one.
             f.fake.on("POST", "/api/user/amount", FakeReply::json(200, json::object{{"message", "success"}, {"data", "-1"}}));
         },
         "topup_quote", json::object{{"amount", 10}}, error_of("server", "网站没有算出应付金额，请稍后再试。"),
         std::nullopt},
    });
}

// Every failure of `topup_pay` logs one line: the order's label, the failure word, the code in
// brackets and the message. This covers input checks made before any request, such as an unoffered
// method or an amount below the method's minimum of 10 or the offer's minimum of 1.
TEST(ErrorPaths, TopupPayLogsEveryFailureOfTheOrder) {
    run_rows({
        {"a method that is not offered", offer, "topup_pay", json::object{{"amount", 10}, {"method", "stripe"}},
         error_of("invalid_input", "请选择一种支付方式。"), "充值下单 失败 [invalid_input] 请选择一种支付方式。"},
        {"below the method's minimum", offer, "topup_pay", json::object{{"amount", 5}, {"method", "wxpay"}},
         error_of("invalid_input", "微信最少要充 10。"), "充值下单 失败 [invalid_input] 微信最少要充 10。"},
        {"below the offer's minimum", offer, "topup_pay", json::object{{"amount", 0}, {"method", "alipay"}},
         error_of("invalid_input", "最少要充 1。"), "充值下单 失败 [invalid_input] 最少要充 1。"},
        {"order refused",
         [](CommandFixture& f) {
             offer(f);
             f.fake.on("POST", "/api/user/pay", FakeReply::json(200, json::object{{"message", "error"}, {"data", "通道维护"}}));
         },
         "topup_pay", json::object{{"amount", 10}, {"method", "alipay"}}, error_of("server", "通道维护"),
         "充值下单 失败 [server] 通道维护"},
        {"order, session rejected",
         [](CommandFixture& f) {
             offer(f);
             // A 401 on the order is logged like any other failure and also drops the session.
             f.fake.on("POST", "/api/user/pay", FakeReply::json(401, json::object{}));
         },
         "topup_pay", json::object{{"amount", 10}, {"method", "alipay"}}, error_of("unauthorized", kSessionExpired),
         "充值下单 失败 [unauthorized] 登录已失效，请重新登录。", false},
        {"order without a usable form",
         [](CommandFixture& f) {
             offer(f);
             // A success reply with a URL but an incomplete form is refused rather than opening a
             // payment page.
             f.fake.on("POST", "/api/user/pay",
                       FakeReply::json(200, json::object{{"message", "success"}, {"url", "http://pay.example.com/x"},
                                                         {"data", json::object{{"pid", "1"}}}}));
         },
         "topup_pay", json::object{{"amount", 10}, {"method", "alipay"}},
         error_of("server", "网站返回的支付信息不完整，没有打开支付页。请再试一次。"),
         "充值下单 失败 [server] 网站返回的支付信息不完整，没有打开支付页。请再试一次。"},
    });
}

// With online top-up switched off, the info reports `online` false and no discounts. Quoting still
// works: 10 comes back as "7.30" from the fake routes. Ordering is refused as if no method were
// chosen.
TEST(ErrorPaths, TopupWithoutOnlineMethodsQuotesButDoesNotOrder) {
    CommandFixture f;
    f.sign_in();
    testing::add_account_routes(f.fake);
    f.fake.on("GET", "/api/user/topup/info",
              FakeReply::ok(json::object{{"enable_online_topup", false}, {"min_topup", 1}}));
    auto info = f.call("topup_info");
    ASSERT_EQ(info.kind, Kind::ok) << json::write_compact(info.value);
    EXPECT_EQ(info.value.at("online"), false);
    EXPECT_EQ(json::write_compact(info.value.at("discounts")), "[]");
    EXPECT_EQ(f.call("topup_quote", json::object{{"amount", 10}}).value, json::value("7.30"));
    // The recorded requests are cleared so the checks below see only what the pay call sent.
    f.fake.clear_requests();
    EXPECT_EQ(f.call("topup_pay", json::object{{"amount", 10}, {"method", "alipay"}}).value,
              error_of("invalid_input", "请选择一种支付方式。"));
    // The refusal happens before any request: neither the quote nor the pay route is reached.
    EXPECT_TRUE(f.fake.requests_to("/api/user/amount").empty());
    EXPECT_TRUE(f.fake.requests_to("/api/user/pay").empty());

    // In sandbox mode a placed order writes the page but opens nothing.
    testing::add_account_routes(f.fake);
    // Re-adding the account routes restores online top-up, so the same order now goes through.
    auto paid = f.call("topup_pay", json::object{{"amount", 10}, {"method", "alipay"}});
    ASSERT_EQ(paid.kind, Kind::ok) << json::write_compact(paid.value);
    EXPECT_EQ(json::write_compact(paid.value), R"({"money":"7.30","opened":false})");
    // The reply reports opened false, and no open event was sent to the window.
    EXPECT_TRUE(f.framework->events("open").empty());
}

// These page commands need no session, so the rows run signed out. The page key is case-sensitive:
// "Site" is refused while "site" reaches the browser and fails with io only because opening is
// made to fail.
TEST(ErrorPaths, AnnouncementsAndPages) {
    run_rows(
        {
            {"announcements, site unreachable", [](CommandFixture& f) { f.fake.stop(); }, "announcements",
             json::object{}, error_of("network", kConnectFailed), std::nullopt},
            {"announcements, server error", [](CommandFixture& f) { f.fake.on("GET", "/api/status", status(503)); },
             "announcements", json::object{}, error_of("server", kSiteTrouble), std::nullopt},
            {"a page key that is not known", {}, "open_page", json::object{{"kind", "Site"}},
             error_of("invalid_input", "不支持打开这个页面。"), std::nullopt},
            {"no browser", [](CommandFixture& f) { f.framework->set_open_succeeds(false); }, "open_page",
             json::object{{"kind", "site"}}, error_of("io", "打不开浏览器。"), std::nullopt},
        },
        false);
}

// The dialog is scripted with each chosen path. A file named ChatGPT.exe in a folder that is not
// Codex is refused. Relative paths are refused as invalid locations or files. A missing absolute
// path is not_found. A text file is not a package.
TEST(ErrorPaths, CodexLocationAndPackages) {
    run_rows(
        {
            {"a program that is not Codex",
             [](CommandFixture& f) {
                 std::filesystem::create_directories(f.dir / "Other");
                 // The file starts with "MZ", so it looks like an executable and the refusal has
                 // to come from its location.
                 std::ofstream(f.dir / "Other" / "ChatGPT.exe") << "MZ";
                 f.framework->script_dialog(f.dir / "Other" / "ChatGPT.exe");
             },
             "choose_codex_app", json::object{},
             error_of("invalid_input", "选的不是官方 Codex 桌面版。请选择 Codex 文件夹里的 ChatGPT.exe。"), std::nullopt},
            {"a place that is not a local path",
             [](CommandFixture& f) { f.framework->script_dialog(std::filesystem::path("ChatGPT.exe")); },
             "choose_codex_app", json::object{}, error_of("invalid_input", "选择的位置无效。"), std::nullopt},
            {"a package that is not a local path",
             [](CommandFixture& f) { f.framework->script_dialog(std::filesystem::path("Codex.zip")); },
             "choose_codex_package", json::object{}, error_of("invalid_input", "选择的文件无效。"), std::nullopt},
            {"a package that is gone",
             [](CommandFixture& f) { f.framework->script_dialog(f.dir / "gone" / "Codex.zip"); }, "choose_codex_package",
             json::object{}, error_of("not_found", "找不到这个安装包，它可能被移走了。"), std::nullopt},
            {"a file that is not a package",
             [](CommandFixture& f) {
                 std::ofstream(f.dir / "notes.txt") << "hello";
                 f.framework->script_dialog(f.dir / "notes.txt");
             },
             "choose_codex_package", json::object{},
             error_of("invalid_input",
                      "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 ChatGPT 程序。"),
             std::nullopt},
        },
        false);
}

// A refused choice must leave the earlier saved path exactly as it was.
TEST(ErrorPaths, ARefusedCodexLocationKeepsTheEarlierChoice) {
    CommandFixture f;
    {
        // State is written under the service's lock, which is released before the command runs.
        auto lock = f.service->lock_state();
        f.service->state.launcher_state.codex_app_path = (f.dir / "Earlier").string();
    }
    // An executable with the wrong name stands in for a program that is not Codex.
    std::ofstream(f.dir / "tool.exe") << "MZ";
    f.framework->script_dialog(f.dir / "tool.exe");
    EXPECT_EQ(f.call("choose_codex_app").kind, Kind::error);
    // The lock is taken again to read the state the command may have touched.
    auto lock = f.service->lock_state();
    EXPECT_EQ(f.service->state.launcher_state.codex_app_path, (f.dir / "Earlier").string());
}

// A release manifest that lists `listed` while the host serves `served`.
void serve_release(testing::FakeReleaseHost& host, const std::string& served, const std::string& listed) {
    host.put("/rel/Codex.zip", served);
    // Size and hash come from `listed`, not `served`, so a test controls a mismatch by passing two
    // different strings.
    host.put("/rel/codex.json",
             R"({"schema":1,"codex":{"win-x64":{"version":"26.1","file":"Codex.zip","size":)" +
                 std::to_string(listed.size()) + R"(,"sha256":")" + encoding::sha256_hex(listed) +
                 R"(","urls":["Codex.zip"]}}})",
             "application/json");
}

// Each failure of `download_codex` must end the log with the command's own line, and that line
// must appear only once.
TEST(ErrorPaths, DownloadFailuresAreLoggedOnce) {
    struct Case {
        const char* what;
        std::function<void(testing::FakeReleaseHost&)> arrange;
        json::value error;
    };
    // The served bytes have the same length but different content, so only the hash check can
    // catch them.
    const std::string listed(50'000, 'a');
    const std::vector<Case> cases = {
        {"no manifest", [](testing::FakeReleaseHost&) {},
         error_of("not_found", "现在没有可以在线下载的安装包。请用网盘下载，或者手动选择安装包。")},
        {"the bytes differ from the manifest",
         [&](testing::FakeReleaseHost& host) { serve_release(host, std::string(listed.size(), 'b'), listed); },
         error_of("invalid_input", "下载下来的文件和登记的不一样（可能被改过，或者下载出了错），已经删掉。请重试。")},
    };
    // A new host and fixture per case keep one manifest from leaking into the next case.
    for (const auto& c : cases) {
        testing::FakeReleaseHost host;
        c.arrange(host);
        testing::FixtureOptions options;
        // The fixture reads its release manifest from the fake host under `/rel`. With nothing put
        // there, the first case has no manifest.
        options.release_base = host.origin() + "/rel";
        CommandFixture f(options);
        auto reply = f.call("download_codex");
        EXPECT_EQ(reply.value, c.error) << c.what << ": " << json::write_compact(reply.value);
        // The expected line is built from the reply's own code and message, in the same format as
        // the top-up lines.
        const std::string line = "下载 Codex 安装包 失败 [" + std::string(c.error.at("code").as_string()) + "] " +
                                 std::string(c.error.at("message").as_string()) + "\n";
        const std::string log = f.log_text();
        EXPECT_TRUE(log.ends_with(line)) << c.what << ": " << log;
        // The manifest reader logs its own failure; the command's line comes once, last.
        EXPECT_EQ(log.find("下载 Codex 安装包 失败"), log.rfind("下载 Codex 安装包 失败")) << c.what << ": " << log;
    }
}

}  // namespace
}  // namespace vorn::app

namespace vorn::app {
namespace {

using testing::CommandFixture;
using Kind = CommandReply::Kind;

// These arguments are the wrong type, null or missing, for example `topup_pay` without a method or
// `install_codex` with a null path. Each is refused as text naming the command before its body
// runs, so nothing is logged, nothing is opened and no top-up info is fetched.
TEST(ErrorPaths, UnusableArgumentsAreRefusedBeforeTheBody) {
    struct Case {
        const char* command;
        const char* args;
    };
    const Case cases[] = {
        {"topup_quote", R"({"amount":"10"})"},
        {"topup_quote", R"({"amount":10.0})"},
        {"topup_pay", R"({"amount":10})"},
        {"topup_pay", R"({"amount":10,"method":null})"},
        {"list_models", R"({})"},
        {"release_info", R"({"force":"true"})"},
        {"open_page", R"({"kind":1})"},
        {"install_codex", R"({"path":null})"},
    };
    CommandFixture f;
    f.sign_in();
    // The routes are live, so any request a body made would show up in the check at the end.
    testing::add_account_routes(f.fake);
    for (const auto& c : cases) {
        auto reply = f.call_text(c.command, c.args);
        EXPECT_EQ(reply.kind, Kind::rejected) << c.command << " " << c.args;
        ASSERT_TRUE(reply.value.is_string()) << c.command;
        EXPECT_NE(reply.value.as_string().find(c.command), std::string::npos) << reply.value.as_string();
    }
    EXPECT_EQ(f.log_text(), "");
    EXPECT_TRUE(f.framework->records().empty());
    EXPECT_TRUE(f.fake.requests_to("/api/user/topup/info").empty());
}

// Signed out, `refresh_account` answers ok with loggedIn false and never asks the site. Signed in
// with the site stopped, it still answers ok and stays logged in. It then sends exactly one
// state-changed event equal to its reply.
TEST(ErrorPaths, RefreshAndClearingTheCodexLocationHaveNoFailureOfTheirOwn) {
    CommandFixture f;
    auto signed_out = f.call("refresh_account");
    ASSERT_EQ(signed_out.kind, Kind::ok) << json::write_compact(signed_out.value);
    EXPECT_EQ(signed_out.value.at("loggedIn"), false);
    EXPECT_TRUE(f.fake.requests_to("/api/user/self").empty());

    f.sign_in();
    f.fake.stop();
    auto offline = f.call("refresh_account");
    ASSERT_EQ(offline.kind, Kind::ok) << json::write_compact(offline.value);
    EXPECT_EQ(offline.value.at("loggedIn"), true);
    ASSERT_EQ(f.framework->events("state-changed").size(), 1u);
    EXPECT_EQ(f.framework->events("state-changed")[0], offline.value);

    {
        auto lock = f.service->lock_state();
        // A custom path is set directly so the first clear has something to remove.
        f.service->state.launcher_state.codex_app_path = (f.dir / "Chosen").string();
    }
    for (int i = 0; i < 2; ++i) {  // the second time nothing is chosen any more
        auto cleared = f.call("clear_codex_app");
        ASSERT_EQ(cleared.kind, Kind::ok) << json::write_compact(cleared.value);
        // Once cleared, the reported Codex source is no longer the custom one.
        EXPECT_NE(cleared.value.at("codex").at("source"), "custom");
        auto lock = f.service->lock_state();
        EXPECT_FALSE(f.service->state.launcher_state.codex_app_path.has_value());
    }
    // One event from the refresh plus one from each clear, including the clear that found nothing
    // to remove.
    EXPECT_EQ(f.framework->events("state-changed").size(), 3u);
    // Neither refresh nor clear writes to the log, even when the site is unreachable.
    EXPECT_EQ(f.log_text(), "");
}

}  // namespace
}  // namespace vorn::app
