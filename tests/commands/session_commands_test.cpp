/*
 * Tests the session commands: login with and without two-factor, logout, group listing, state
 * reads and side-by-side dispatch. Each test drives the fake web service through CommandFixture
 * and checks the effects together: the reply, the state-changed events sent to the framework, and
 * whether a session is held in the secret store under the origin's entry name. Log text is checked
 * too, since each failure writes one line and a success writes none.
 */
#include "command_fixture.hpp"

#include "service/secret_store.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

// A user record as the fake service returns it from login and from the self endpoint.
json::object user_json() {
    return {{"id", 42}, {"username", "alice"}, {"display_name", "Alice"}, {"group", "default"},
            {"quota", 1000}, {"used_quota", 0}};
}

// Adds a set-cookie header to an ok reply; the login commands take the session from that cookie.
FakeReply with_cookie(const json::value& data, std::string cookie_header) {
    FakeReply r = FakeReply::ok(data);
    r.headers.push_back({"set-cookie", std::move(cookie_header)});
    return r;
}

bool stored_session(const CommandFixture& f) {
    auto got = f.secrets->get(service::session_entry_name(f.service->origin));
    // True only if the store answered and holds an entry under this origin's session name.
    return got && got->has_value();
}

TEST(Login, PlainLoginSignsInAndSendsOneSnapshot) {
    CommandFixture f;
    f.fake.on("POST", "/api/user/login", with_cookie(user_json(), "session=abc; Path=/; HttpOnly"));
    f.fake.on("GET", "/api/user/self", FakeReply::ok(user_json()));
    // The username is trimmed of surrounding ideographic and ASCII whitespace, while the password
    // is sent exactly as given.
    auto reply = f.call("login", json::object{{"username", "\u3000 alice \t"}, {"password", " pw "}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_EQ(json::write_compact(reply.value), R"({"kind":"ok"})");

    auto sent = f.fake.requests_to("/api/user/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"username":"alice","password":" pw "})");
    EXPECT_TRUE(stored_session(f));
    auto events = f.framework->events("state-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("loggedIn"), true);
    // A successful login writes nothing to the log.
    EXPECT_EQ(f.log_text(), "");
}

TEST(Login, TwoFactorKeepsThePendingLoginAndLogin2faCompletesIt) {
    CommandFixture f;
    // The first step answers require_2fa with a half session cookie, which is kept as the pending
    // login rather than stored.
    f.fake.on("POST", "/api/user/login", with_cookie(json::object{{"require_2fa", true}}, "session=half"));
    f.fake.on("POST", "/api/user/login/2fa", with_cookie(user_json(), "session=full"));
    f.fake.on("GET", "/api/user/self", FakeReply::ok(user_json()));

    auto first = f.call("login", json::object{{"username", "alice"}, {"password", "pw"}});
    EXPECT_EQ(json::write_compact(first.value), R"({"kind":"need2fa"})");
    EXPECT_FALSE(stored_session(f));
    auto events = f.framework->events("state-changed");
    ASSERT_EQ(events.size(), 1u);
    // Even the need2fa answer sends one snapshot, still signed out.
    EXPECT_EQ(events[0].at("loggedIn"), false);

    auto second = f.call("login_2fa", json::object{{"code", "  123456 "}});
    ASSERT_EQ(second.kind, Kind::ok) << json::write_compact(second.value);
    EXPECT_EQ(json::write_compact(second.value), R"({"kind":"ok"})");
    auto sent = f.fake.requests_to("/api/user/login/2fa");
    ASSERT_EQ(sent.size(), 1u);
    // The code is sent trimmed, together with the half session cookie from the first step.
    EXPECT_EQ(sent[0].body, R"({"code":"123456"})");
    ASSERT_NE(sent[0].header("cookie"), nullptr);
    EXPECT_EQ(*sent[0].header("cookie"), "session=half");
    EXPECT_TRUE(stored_session(f));
    EXPECT_EQ(f.framework->events("state-changed").back().at("loggedIn"), true);
    // The pending login is used up.
    auto again = f.call("login_2fa", json::object{{"code", "1"}});
    EXPECT_EQ(again.value, error_of("need_login", "这次登录已经过期，请重新输入账号和密码。"));
}

TEST(Login, FailuresAreLoggedOnceAndSendNoEvent) {
    struct Case {
        const char* name;
        json::object args;
        FakeReply reply;
        json::value error;
    };
    // Every case fails before a session is stored: blank input is refused locally, a service
    // refusal passes its message on, require_2fa needs both a cookie and a true boolean, a plain
    // login needs a session cookie, and status 429 maps to rate_limited.
    std::vector<Case> cases = {
        {"blank user", {{"username", " \u3000"}, {"password", "pw"}}, FakeReply::ok(nullptr),
         error_of("invalid_input", "请输入账号和密码。")},
        {"empty password", {{"username", "a"}, {"password", ""}}, FakeReply::ok(nullptr),
         error_of("invalid_input", "请输入账号和密码。")},
        {"refused", {{"username", "a"}, {"password", "x"}}, FakeReply::refusal("用户名或密码错误"),
         error_of("server", "用户名或密码错误")},
        {"2fa without cookie", {{"username", "a"}, {"password", "x"}},
         FakeReply::ok(json::object{{"require_2fa", true}}), error_of("server", "网站没有返回两步验证所需的信息，请重试。")},
        {"2fa as text", {{"username", "a"}, {"password", "x"}},
         with_cookie(json::object{{"require_2fa", "true"}}, "session=s"),
         error_of("server", "网站返回的数据格式和预期不一致。")},
        {"no cookie", {{"username", "a"}, {"password", "x"}}, with_cookie(user_json(), "other=1"),
         error_of("server", "登录成功了，但网站没有返回登录凭证，请重试。")},
        {"rate limited", {{"username", "a"}, {"password", "x"}}, FakeReply::text(429, "slow down"),
         error_of("rate_limited", "操作太频繁了，请过几分钟再试。")},
    };
    for (auto& c : cases) {
        // A fresh fixture per case keeps logs, events and stored sessions from leaking between
        // cases.
        CommandFixture f;
        f.fake.on("POST", "/api/user/login", c.reply);
        auto reply = f.call("login", c.args);
        ASSERT_EQ(reply.kind, Kind::error) << c.name;
        EXPECT_EQ(reply.value, c.error) << c.name;
        EXPECT_TRUE(f.framework->events("state-changed").empty()) << c.name;
        const auto& e = c.error.as_object();
        std::string line = std::string("登录 失败 [") + std::string(e.at("code").as_string()) + "] " +
                           std::string(e.at("message").as_string()) + "\n";
        std::string log = f.log_text();
        EXPECT_TRUE(log.ends_with(line)) << c.name << ": " << log;
        // Exactly one line is logged: the command name, 失败, the code in brackets and the message.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name;
        EXPECT_FALSE(stored_session(f)) << c.name;
        if (std::string_view(c.name).starts_with("blank") || std::string_view(c.name).starts_with("empty")) {
            // Input checks run before any request goes out.
            EXPECT_TRUE(f.fake.requests().empty()) << c.name;
        }
    }
}

TEST(Login2fa, NoPendingLoginComesBeforeAnEmptyCode) {
    CommandFixture f;
    // With no pending login, even an empty code gets the expired-login error.
    EXPECT_EQ(f.call("login_2fa", json::object{{"code", ""}}).value,
              error_of("need_login", "这次登录已经过期，请重新输入账号和密码。"));
    {
        // Planting a pending login under the state lock lets the empty-code check be reached, and
        // that check still sends no request.
        auto lock = f.service->lock_state();
        f.service->state.pending_login = "half";
    }
    EXPECT_EQ(f.call("login_2fa", json::object{{"code", "  "}}).value, error_of("invalid_input", "请输入验证码。"));
    EXPECT_TRUE(f.fake.requests().empty());
}

TEST(Logout, WorksWithTheWebServiceDownAndClearsEverything) {
    CommandFixture f;
    f.sign_in();
    // A leftover pay folder under the app home must be removed by logout.
    std::filesystem::create_directories(f.dir / "app-home" / "pay" / "x");
    // With the web service stopped, logout still succeeds and clears the stored session, the
    // folder and the last username.
    f.fake.stop();
    auto reply = f.call("logout");
    EXPECT_EQ(reply.kind, Kind::ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_FALSE(stored_session(f));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "app-home" / "pay"));
    auto last = f.framework->events("state-changed").back();
    EXPECT_EQ(last.at("loggedIn"), false);
    EXPECT_TRUE(last.at("lastUsername").is_null());
}

TEST(ListGroups, KeepsTheServiceOrderAndClearsARejectedSession) {
    CommandFixture f;
    f.sign_in();
    // The service lists vip before default; the reply keeps that order and leaves out the ratio.
    json::object groups{{"vip", json::object{{"desc", "快"}, {"ratio", 2}}},
                        {"default", json::object{{"desc", "默认"}, {"ratio", 1}}}};
    f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(groups));
    auto reply = f.call("list_groups");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_EQ(json::write_compact(reply.value), R"([{"name":"vip","desc":"快"},{"name":"default","desc":"默认"}])");

    // A 401 maps to unauthorized and also drops the stored session, so a later get_state reports
    // signed out.
    f.fake.on("GET", "/api/user/self/groups", FakeReply::text(401, "no"));
    auto refused = f.call("list_groups");
    EXPECT_EQ(refused.value.at("code"), "unauthorized");
    EXPECT_FALSE(stored_session(f));
    EXPECT_EQ(f.call("get_state").value.at("loggedIn"), false);
}

TEST(GetState, AnswersAtOnceAndSendsTheRefreshedStateLater) {
    CommandFixture f;
    f.fake.stop();
    // get_state answers from current state at once even with the service down; the refresh runs on
    // the background queue and sends one state-changed event when it finishes.
    auto reply = f.call("get_state");
    ASSERT_EQ(reply.kind, Kind::ok);
    EXPECT_EQ(reply.value.at("loggedIn"), false);
    f.framework->background().wait_idle();
    EXPECT_EQ(f.framework->events("state-changed").size(), 1u);
}

TEST(Commands, TwoCallsOfTheSameCommandRunAtTheSameTime) {
    CommandFixture f;
    f.sign_in();
    f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(json::object{{"default", json::object{{"desc", "d"}}}}));
    // Each request waits until both are in flight: only calls that run side
    // by side get past this point. (The wait is bounded so that a serialising
    // dispatcher fails the test instead of hanging it.)
    std::mutex lock;
    std::condition_variable both;
    int in_flight = 0;
    bool met = false;
    // Each request counts itself and wakes the other waiter, then waits until a second request has
    // arrived.
    f.client->before_send = [&](const service::HttpRequest&) {
        std::unique_lock guard(lock);
        ++in_flight;
        both.notify_all();
        if (both.wait_for(guard, std::chrono::seconds(20), [&] { return in_flight >= 2; })) met = true;
    };
    auto a = std::async(std::launch::async, [&] { return f.call("list_groups"); });
    auto b = std::async(std::launch::async, [&] { return f.call("list_groups"); });
    EXPECT_EQ(a.get().kind, Kind::ok);
    EXPECT_EQ(b.get().kind, Kind::ok);
    // met is set only if some request saw two in flight within the time limit.
    EXPECT_TRUE(met);
}

}  // namespace
}  // namespace vorn::app
