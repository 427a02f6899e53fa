// The start-up scripts: the token stays one string literal whatever it holds,
// and the Windows form installs nothing outside the application's origin.
#include "shell/ipc_script.hpp"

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
    const std::string hostile = R"(x"; window.__stolen = 1; "</script><script>alert(1)</script>\)";
    for (const std::string& script : {ipc_init_script_webview2(hostile), ipc_init_script(hostile)}) {
        std::string_view literal = token_literal(script);
        EXPECT_EQ(literal, script_string(hostile));
        auto back = json::parse(literal);
        ASSERT_TRUE(back) << literal;
        EXPECT_EQ(back.parsed->as_string(), hostile);
        EXPECT_EQ(script.find("</script"), std::string::npos);
    }
    const std::string ordinary = ipc_init_script_webview2("00ff");
    EXPECT_EQ(token_literal(ordinary), "\"00ff\"");
    EXPECT_EQ(ordinary.find("__VORN_IPC_TOKEN__"), std::string::npos);
    // The Linux form is the text it always was for the window's hex tokens.
    EXPECT_NE(ipc_init_script("00ff").find("  const token = \"00ff\";\n"), std::string::npos);
}

TEST(IpcScript, WebView2FormInstallsOnlyInTheAppOriginWithTheChannel) {
    const std::string script = ipc_init_script_webview2("t");
    const auto origin = script.find(R"(if (location.origin !== "https://vorn.invalid") return;)");
    const auto channel = script.find("window.chrome && window.chrome.webview");
    ASSERT_NE(origin, std::string::npos);
    ASSERT_NE(channel, std::string::npos);
    // Both checks come before anything is installed or listened to.
    for (std::string_view installs : {"__VORN_IPC__", "addEventListener(", "postMessage.call("}) {
        auto at = script.find(std::string(installs), script.find("(() => {"));
        ASSERT_NE(at, std::string::npos) << installs;
        EXPECT_LT(origin, at) << installs;
        EXPECT_LT(channel, at) << installs;
    }
    // The drag regions follow the same rule in both windows.
    EXPECT_EQ(closest_lines(script), closest_lines(ipc_init_script("t")));
    EXPECT_EQ(closest_lines(script).size(), 2u);
}

}  // namespace
}  // namespace vorn::shell
