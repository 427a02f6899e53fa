// The start-up scripts: the token stays one string literal whatever it holds,
// both windows' forms are the one core with their transport and the
// application's origin, and nothing is installed outside that origin.
#include "shell/ipc_script.hpp"

#include "shell/app_config.hpp"

#include "util/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::shell {
namespace {

// The literal after "const token = " in a script, up to the end of its statement.
std::string_view token_literal(std::string_view script) {
    constexpr std::string_view kLead = "const token = ";
    auto start = script.find(kLead);
    if (start == std::string_view::npos) return {};
    start += kLead.size();
    auto end = script.find(";\n", start);
    return end == std::string_view::npos ? std::string_view{} : script.substr(start, end - start);
}

// The drag rule's selector lines ("closest(...)") of a script, in order.
std::vector<std::string> closest_lines(std::string_view script) {
    std::vector<std::string> lines;
    for (std::size_t at = script.find("closest("); at != std::string_view::npos; at = script.find("closest(", at + 1)) {
        auto end = script.find('\n', at);
        lines.emplace_back(script.substr(at, end - at));
    }
    return lines;
}

TEST(IpcScript, ScriptStringsStayOneLiteral) {
    struct Case {
        std::string_view text;
        std::string_view literal;
    };
    const Case cases[] = {
        {"0123abcdef", R"("0123abcdef")"},
        {"", R"("")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"</script><script>x()</script>", R"("\u003c/script\u003e\u003cscript\u003ex()\u003c/script\u003e")"},
        {"a&amp;b", R"("a\u0026amp;b")"},
        {"line\nbreak\r\x01", R"("line\nbreak\r\u0001")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA7", "\"\\u2028|\\u2029|\xE2\x80\xA7\""},
        {"汉字", "\"汉字\""},
    };
    for (const auto& c : cases) {
        std::string literal = script_string(c.text);
        EXPECT_EQ(literal, c.literal) << c.text;
        // JSON reads the same text back: it is exactly the string it was made from.
        auto back = json::parse(literal);
        ASSERT_TRUE(back) << literal;
        EXPECT_EQ(back.parsed->as_string(), c.text);
    }
}

TEST(IpcScript, TokenCannotBreakOutOfEitherScript) {
    // Also tokens that name the core's other placeholders: they stay the token's text.
    for (const std::string& hostile : {std::string(R"(x"; window.__stolen = 1; "</script><script>alert(1)</script>\)"),
                                      std::string("__VORN_IPC_TRANSPORT__"), std::string(R"("__VORN_APP_ORIGIN__")")}) {
        for (const std::string& script : {ipc_init_script_webview2(hostile), ipc_init_script(hostile)}) {
            std::string_view literal = token_literal(script);
            EXPECT_EQ(literal, script_string(hostile));
            auto back = json::parse(literal);
            ASSERT_TRUE(back) << literal;
            EXPECT_EQ(back.parsed->as_string(), hostile);
            EXPECT_EQ(script.find("</script"), std::string::npos);
            EXPECT_NE(script.find("const appOrigin = " + script_string(kAppOrigin) + ";\n"), std::string::npos);
        }
    }
    const std::string ordinary = ipc_init_script_webview2("00ff");
    EXPECT_EQ(token_literal(ordinary), "\"00ff\"");
    EXPECT_EQ(ordinary.find("__VORN_IPC_TOKEN__"), std::string::npos);
    // The Linux form is the text it always was for the window's hex tokens.
    EXPECT_NE(ipc_init_script("00ff").find("  const token = \"00ff\";\n"), std::string::npos);
}

TEST(IpcScript, BothFormsAreTheCoreWithTheirTransportAndTheAppOrigin) {
    const std::string webkit = ipc_init_script("t");
    const std::string webview2 = ipc_init_script_webview2("t");
    const std::string_view core = ipc_parts::kCore;
    const std::string_view transport_place = "__VORN_IPC_TRANSPORT__";
    const auto place = core.find(transport_place);
    ASSERT_NE(place, std::string_view::npos);
    const std::string_view after = core.substr(place + transport_place.size());
    struct Case {
        const std::string& script;
        std::string_view transport;
        std::string_view channel;  // the transport's test for the window's channel
    };
    const Case cases[] = {
        {webkit, ipc_parts::kWebKit, "window.webkit && window.webkit.messageHandlers"},
        {webview2, ipc_parts::kWebView2, "window.chrome && window.chrome.webview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel));
        // Its transport whole, followed by the rest of the core unchanged.
        const auto at = c.script.find(c.transport);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(std::string_view(c.script).substr(at + c.transport.size()), after);
        for (std::string_view placeholder : {"__VORN_IPC_TOKEN__", "__VORN_APP_ORIGIN__", "__VORN_IPC_TRANSPORT__"}) {
            EXPECT_EQ(c.script.find(placeholder), std::string::npos) << placeholder;
        }
        // The origin test and then the channel test come before anything is installed or listened to.
        const auto origin = c.script.find("!== appOrigin) return;");
        const auto channel = c.script.find(c.channel);
        ASSERT_NE(origin, std::string::npos);
        ASSERT_NE(channel, std::string::npos);
        EXPECT_LT(origin, channel);
        for (std::string_view installs : {"__VORN_IPC_", "addEventListener(", "post("}) {
            const auto first = c.script.find(std::string(installs), c.script.find("(() => {"));
            ASSERT_NE(first, std::string::npos) << installs;
            EXPECT_LT(channel, first) << installs;
        }
    }
    // The WebKit handler is the one the window registers.
    EXPECT_NE(webkit.find("messageHandlers." + std::string(kIpcHandler) + ";"), std::string::npos);
    // The drag rule is the core's: there once, in both.
    EXPECT_EQ(closest_lines(webview2), closest_lines(webkit));
    EXPECT_EQ(closest_lines(webview2).size(), 2u);
}

TEST(IpcScript, EventsReachOnlyTheAppOrigin) {
    const std::string script = ipc_event_script("state-changed", R"({"loggedIn":false})");
    EXPECT_NE(script.find("`${location.protocol}//${location.host}` === " + script_string(kAppOrigin) + " && "),
              std::string::npos);
    EXPECT_NE(script.find(R"(window.__VORN_IPC_DISPATCH__("state-changed", {"loggedIn":false}))"), std::string::npos);
}

}  // namespace
}  // namespace vorn::shell
