// Running the installation script: the argument list, the result file, the
// log's last words, and a script that never ends.
#include "install_win/script_runner.hpp"

#include "install_support.hpp"

#include <gtest/gtest.h>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;
using test::FakePowerShell;

// ScriptResult fields run in the order ok, message, version, visible, already. Missing keys
// default to false or empty and unknown keys are ignored. Anything other than exactly one
// well-formed JSON object with correctly typed, unrepeated keys gives std::nullopt.
TEST(ScriptResultFile, ReadingTable) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ScriptResult> result;
    };
    const Case cases[] = {
        {"full", R"({"ok":true,"version":"26.1.2.0","visible":true,"already":false,"message":""})",
         ScriptResult{true, "", "26.1.2.0", true, false}},
        {"keys missing take their defaults", R"({"ok":false,"message":"没有装成"})", ScriptResult{false, "没有装成", "", false, false}},
        {"marks and trailing space", "\xEF\xBB\xBF\xEF\xBB\xBF{\"ok\":true} \r\n\t", ScriptResult{true, "", "", false, false}},
        {"other keys ignored", R"({"ok":true,"extra":[1,{}]})", ScriptResult{true, "", "", false, false}},
        {"a key twice", R"({"ok":true,"ok":false})", std::nullopt},
        {"wrong type", R"({"ok":"yes"})", std::nullopt},
        {"not an object", R"([true])", std::nullopt},
        {"not JSON", "ok", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "{\"ok\":true,\"message\":\"\xff\"}", std::nullopt},
        {"text after the value", R"({"ok":true} x)", std::nullopt},
    };
    // Traced from the table: two leading UTF-8 byte order marks and trailing space, CR, LF and tab
    // are all skipped around the object, while text after it, invalid UTF-8 or empty input is
    // refused.
    for (const auto& c : cases) EXPECT_EQ(parse_script_result(c.bytes), c.result) << c.name;
}

TEST(ScriptLog, LastWordsTable) {
    // Returns the last line that is not blank, with surrounding whitespace trimmed, so CRLF
    // endings and trailing blank lines are skipped; input with no visible text gives std::nullopt.
    EXPECT_EQ(last_log_line("a\r\nlast words  \r\n\r\n   \n"), "last words");
    EXPECT_EQ(last_log_line("only"), "only");
    EXPECT_EQ(last_log_line(" \n\t\n"), std::nullopt);
    EXPECT_EQ(last_log_line(""), std::nullopt);
}

// The expected argument vector holds each path as one whole element, so PowerShell receives it
// unsplit and unquoted. The result and log files are named after the run name, here
// verify.result.json and verify.log, and the extra argument comes last.
TEST(ScriptRun, EveryPathIsAnArgumentOfItsOwn) {
    FakePowerShell ps;
    // Spaces, quotes, a dollar sign, backticks and non-ASCII text: nothing may be interpreted.
    const fs::path work = ps.tmp / "Vorn \"home\" $HOME `whoami` ; 数据 'x'";
    fs::create_directories(work / "kit");
    const fs::path script = work / "kit" / "install-codex.ps1";
    testing::write_file(script, "script bytes");
    // Scenarios are keyed by the run name; the result text given here is what the fake writes to
    // the result file.
    ps.scenario("verify", json::object{{"result", R"({"ok":true,"version":"26.1.2.0"})"}});

    auto result = run_installer_script(*ps.platform, script, work, "verify", "-VerifyOnly", std::chrono::seconds(60), *system_clock());
    ASSERT_TRUE(result.has_value()) << result.error();
    // version comes from the file, while visible and already take their default of false.
    EXPECT_EQ(*result, (ScriptResult{true, "", "26.1.2.0", false, false}));
    const auto calls = ps.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expected = {
        "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", script.string(), "-Quiet", "-Result",
        (work / "verify.result.json").string(), "-Log", (work / "verify.log").string(), "-VerifyOnly"};
    EXPECT_EQ(calls[0], expected);
    // The fake keeps a copy of the script it was asked to run under the run name, which confirms
    // that -File pointed at the real script.
    EXPECT_EQ(testing::read_file(ps.dir / "verify.script"), "script bytes");
    EXPECT_EQ(powershell_path().filename(), "powershell.exe");
}

TEST(ScriptRun, NoResultFileFallsBackToTheLog) {
    FakePowerShell ps;
    const fs::path work = ps.tmp / "work";
    fs::create_directories(work);
    // A stale result of an earlier run is not taken for this one.
    testing::write_file(work / "install.result.json", R"({"ok":true})");
    // This scenario writes only a log and exits with code 3, leaving no result file.
    ps.scenario("install", json::object{{"log", "第一行\r\n安装服务被删掉了\r\n\r\n"}, {"exit", 3}});
    auto failed = run_installer_script(*ps.platform, work / "s.ps1", work, "install", std::nullopt, std::chrono::seconds(60), *system_clock());
    ASSERT_FALSE(failed.has_value());
    // Without a usable result, the message joins a fixed text carrying the exit code with the last
    // non-blank log line.
    EXPECT_EQ(failed.error(), AppError::make("io", "安装没有完成（安装程序异常结束，代码 3）。安装服务被删掉了"));
    // Eleven arguments: the twelve of the verify run minus the absent extra one.
    EXPECT_EQ(ps.calls().at(0).size(), 11u);  // no extra argument

    // This time the result file holds unreadable JSON and the exit code is 1.
    ps.scenario("install", json::object{{"result", "{broken"}, {"exit", 1}});
    std::error_code ec;
    // Removing the first run's log leaves no last words to quote, so the message ends with
    // kScriptBlocked instead. The error_code overload keeps a missing file from throwing.
    fs::remove(work / "install.log", ec);
    failed = run_installer_script(*ps.platform, work / "s.ps1", work, "install", std::nullopt, std::chrono::seconds(60), *system_clock());
    EXPECT_EQ(failed.error(), AppError::make("io", std::string("安装没有完成（安装程序异常结束，代码 1）。") + std::string(kScriptBlocked)));
}

// The scenario never finishes, and a 300 ms limit makes run_installer_script stop it and return
// the fixed timeout message instead of waiting.
TEST(ScriptRun, AHangingScriptIsStopped) {
    FakePowerShell ps;
    const fs::path work = ps.tmp / "work";
    fs::create_directories(work);
    ps.scenario("install", json::object{{"hang", true}});
    auto failed = run_installer_script(*ps.platform, work / "s.ps1", work, "install", std::nullopt,
                                       std::chrono::milliseconds(300), *system_clock());
    EXPECT_EQ(failed.error(), AppError::make("io", "安装程序等了太久，已经停下。请再试一次。"));
}

// With ProcCodexPlatform and no FakePowerShell set up, starting the interpreter fails here. The
// system's description of that failure appears inside the parentheses of the message.
TEST(ScriptRun, AnInterpreterThatCannotStart) {
    platform::ProcCodexPlatform without_stand_in;
    testing::TempDir tmp;
    auto failed = run_installer_script(without_stand_in, tmp / "s.ps1", tmp.path(), "verify", "-VerifyOnly",
                                       std::chrono::seconds(5), *system_clock());
    EXPECT_EQ(failed.error(), AppError::make("io", "安装程序没有启动起来（entity not found）。"));
}

}  // namespace
}  // namespace vorn::install_win
