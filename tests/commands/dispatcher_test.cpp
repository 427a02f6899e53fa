/*
 * Drives the command dispatcher through `invoke_handler` and the command fixture to pin down its
 * outer contract. It checks the exact set of command names and how each argument type is decoded
 * or refused before any body runs. It also checks how body errors are serialised, what happens
 * when no service is registered, and how non-object arguments are treated. `invoke_handler`
 * reports whether a name was taken; the answer arrives later through the reply callback.
 */
#include "command_fixture.hpp"
#include "command_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using Kind = CommandReply::Kind;

// Every one of the 54 names must be distinct, and every one must reach a real body, even with
// empty arguments.
TEST(Dispatcher, KnowsExactlyTheCommandNames) {
    auto names = command_names();
    EXPECT_EQ(names.size(), 54u);
    std::set<std::string_view> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 54u);

    CommandFixture f;
    for (auto name : names) {
        // Every name is taken and answered by a body of its own (whatever the answer).
        auto done = std::make_shared<std::promise<CommandReply>>();
        auto answer = done->get_future();
        EXPECT_TRUE(invoke_handler(f.framework, {std::string(name), json::object{},
                                                 [done](CommandReply r) { done->set_value(std::move(r)); }}))
            << name;
        // The five-second wait turns a body that never answers into a failure for that name
        // instead of a hung test.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
        // Any reply passes except the unsupported-command error, so refusals and body errors both
        // count as "handled".
        EXPECT_NE(answer.get().value, app_error_to_json(unsupported_command())) << name;
    }
    // Name matching is exact. Case, surrounding spaces, camelCase, dashes and the empty name are
    // all refused at once, and the callback that would FAIL is never called.
    for (const char* wrong : {"Get_state", "LOGIN", "get_state ", " logout", "getState", "", "get-state"}) {
        EXPECT_FALSE(invoke_handler(f.framework, {wrong, json::object{}, [](CommandReply) { FAIL(); }})) << wrong;
    }
}

// Each row calls `call_text`, so the raw JSON text reaches the decoder untouched. For integers,
// only plain integer literals within int64 are accepted: 9223372036854775807 passes, one more is
// refused, and so are 5.0 and 5e0.
TEST(Dispatcher, DecodesEachArgumentTypeByTheContract) {
    CommandFixture f;
    struct Case {
        const char* command;
        const char* args;
        // Accepted rows may still end in a body error. Only the rejected kind is ruled out.
        bool accepted;  // false: refused with the framework's plain text before the body
    };
    const Case cases[] = {
        // integer
        {"topup_quote", R"({"amount":5})", true},
        {"topup_quote", R"({"amount":-1})", true},
        {"topup_quote", R"({"amount":9223372036854775807})", true},
        {"topup_quote", R"({"amount":9223372036854775808})", false},
        {"topup_quote", R"({"amount":5.5})", false},
        {"topup_quote", R"({"amount":5.0})", false},
        {"topup_quote", R"({"amount":5e0})", false},
        {"topup_quote", R"({"amount":"5"})", false},
        {"topup_quote", R"({"amount":null})", false},
        {"topup_quote", R"({})", false},
        {"api_key_delete", R"({})", false},
        // bool
        {"release_info", R"({"force":true})", true},
        {"release_info", R"({"force":"true"})", false},
        {"release_info", R"({"force":1})", false},
        {"release_info", R"({})", false},
        // text
        {"login_2fa", R"({"code":""})", true},
        {"login_2fa", R"({"code":5})", false},
        {"login_2fa", R"({"code":null})", false},
        // optional text
        {"open_shop", R"({})", true},
        {"open_shop", R"({"slug":null})", true},
        {"open_shop", R"({"slug":"x"})", true},
        {"open_shop", R"({"slug":7})", false},
        // list of text
        {"mark_announcements_seen", R"({"ids":["a","b"]})", true},
        {"mark_announcements_seen", R"({"ids":[]})", true},
        {"mark_announcements_seen", R"({"ids":["a",1]})", false},
        {"mark_announcements_seen", R"({"ids":"a"})", false},
        // record: the body decodes it (the log query takes an object or an array)
        {"usage_logs", R"({"query":[]})", true},
        {"usage_logs", R"({"query":null})", false},
        {"usage_logs", R"({})", false},
        // two arguments: the first bad one decides
        {"api_key_set_enabled", R"({"id":1,"enabled":false})", true},
        {"api_key_set_enabled", R"({"id":1,"enabled":"no"})", false},
        // unknown keys are ignored
        {"login_2fa", R"({"code":"1","extra":{"deep":[1,2]}})", true},
    };
    for (const auto& c : cases) {
        auto reply = f.call_text(c.command, c.args);
        // Accepted only means not rejected; it does not mean ok.
        if (c.accepted) {
            EXPECT_NE(reply.kind, Kind::rejected) << c.command << " " << c.args << " " << json::write_compact(reply.value);
        } else {
            // A refusal is plain text that names the command, which is what the find below relies
            // on.
            ASSERT_EQ(reply.kind, Kind::rejected) << c.command << " " << c.args;
            ASSERT_TRUE(reply.value.is_string());
            EXPECT_NE(std::string_view(reply.value.as_string()).find(c.command), std::string_view::npos);
        }
    }
    // Refusals happen before any body runs: nothing reached the web service.
    for (const auto& r : f.fake.requests()) EXPECT_NE(r.path, "/api/user/topup/info") << r.path;
}

// The error object must be written with `code` before `message`, as the compact text is compared
// whole.
TEST(Dispatcher, BodyErrorsArriveAsCodeAndMessageInThisOrder) {
    CommandFixture f;
    // No sign-in happens first, so `list_groups` fails inside its body with need_login.
    auto reply = f.call("list_groups");
    ASSERT_EQ(reply.kind, Kind::error);
    EXPECT_EQ(json::write_compact(reply.value), R"({"code":"need_login","message":"请先登录。"})");
}

// The framework here is bare, with no service behind it. The name is still taken (true), but the
// reply is a refusal whose text mentions "launcher" and the command name.
TEST(Dispatcher, RejectsEveryCallWhenTheServiceIsNotRegistered) {
    auto framework = std::make_shared<RecordingFramework>();
    auto done = std::make_shared<std::promise<CommandReply>>();
    auto answer = done->get_future();
    ASSERT_TRUE(invoke_handler(framework, {"get_state", json::object{},
                                           [done](CommandReply r) { done->set_value(std::move(r)); }}));
    auto reply = answer.get();
    ASSERT_EQ(reply.kind, Kind::rejected);
    std::string_view text = reply.value.as_string();
    EXPECT_NE(text.find("launcher"), std::string_view::npos);
    EXPECT_NE(text.find("get_state"), std::string_view::npos);
}

// An array for `logout`, which needs no arguments, still succeeds. A string for `login_2fa` leaves
// its required code missing, so the call is refused.
TEST(Dispatcher, ArgumentsThatAreNotAnObjectCountAsNone) {
    CommandFixture f;
    EXPECT_EQ(f.call("logout", json::array{1, 2}).kind, Kind::ok);
    EXPECT_EQ(f.call("login_2fa", json::string("x")).kind, Kind::rejected);
}

}  // namespace
}  // namespace vorn::app
