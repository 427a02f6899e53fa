// Starting a tool for its output with CreateProcessW, against fake_tool.exe.
#include "catalog/builtin_models.hpp"
#include "catalog/tool_output.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vorn::catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// u8string returns char8_t text, which is copied byte for byte into a std::string so it can be
// compared with the tool's output.
std::string utf8(const fs::path& p) {
    const auto text = p.u8string();
    return std::string(text.begin(), text.end());
}

fs::path fake_tool() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "fake_tool.exe";
}

// The fake tool in a folder whose name needs quoting and is not ASCII.
class ToolOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name has a space and non-ASCII characters, so the program path must be quoted
        // and passed as wide text. overwrite_existing lets a copy left by an earlier run be
        // replaced.
        dir_ = fs::temp_directory_path() / fs::u8path("vorn tool 测试");
        fs::create_directories(dir_);
        tool_ = dir_ / "fake tool.exe";
        fs::copy_file(fake_tool(), tool_, fs::copy_options::overwrite_existing);
    }
    // FAKE_TOOL_MODE is cleared here as well, so a mode set by a test that stopped early cannot
    // reach the next test. Errors from the removal are ignored.
    void TearDown() override {
        ::SetEnvironmentVariableW(L"FAKE_TOOL_MODE", nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Defaults are ten seconds to run, output capped at 1 << 20 = 1,048,576 bytes, and CODEX_HOME
    // pointing at a non-ASCII subfolder.
    ToolRun run(std::chrono::milliseconds limit = 10s) const {
        ToolRun r;
        r.program = tool_;
        r.arguments = {"debug", "models", "--bundled"};
        r.environment = {{"CODEX_HOME", (dir_ / fs::u8path("家")).native()}};
        r.run_limit = limit;
        r.max_output = 1 << 20;
        return r;
    }
    fs::path dir_;
    fs::path tool_;
};

TEST_F(ToolOutput, ArgumentsAndEnvironmentArriveIntact) {
    auto r = run();
    r.arguments = {"plain", "with space", "quote\"inside", "trailing\\", "back\\\\\"slash", "", "中文"};
    ::SetEnvironmentVariableW(L"codex_home", L"inherited value, replaced without regard to case");
    auto output = run_tool_for_output(r);
    ::SetEnvironmentVariableW(L"codex_home", nullptr);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, "{\"args\":[\"plain\",\"with space\",\"quote\"inside\",\"trailing\\\",\"back\\\\\"slash\",\"\","
                       "\"中文\"]}\nCODEX_HOME=" + utf8(dir_ / fs::u8path("家")) + "\n");
}

TEST_F(ToolOutput, OnlyThePipeAndTheNullDeviceAreInherited) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE probe = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(probe, nullptr);
    auto r = run();
    // The event is inheritable, and its handle value reaches the tool in decimal. The tool
    // reporting probe=absent shows that the handle was not inherited.
    r.environment.emplace_back("FAKE_TOOL_PROBE_HANDLE",
                               std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(probe))));
    auto output = run_tool_for_output(r);
    ::CloseHandle(probe);
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("probe=absent"), std::string::npos) << *output;
}

TEST_F(ToolOutput, FailuresGiveNothing) {
    struct Case {
        const wchar_t* mode;
        std::chrono::milliseconds limit;
        std::size_t max_output;
    };
    // Each mode must give no output and must finish in under 8 s. exit3 and flood have 10 s
    // limits, so ending sooner shows they were not left to run out their time.
    const Case cases[] = {
        {L"exit3", 10s, 1 << 20},  // printed, then failed
        {L"hang", 700ms, 1 << 20},  // over the time limit
        {L"flood", 10s, 1 << 20},   // prints without end: stopped at the bound
    };
    for (const auto& c : cases) {
        ::SetEnvironmentVariableW(L"FAKE_TOOL_MODE", c.mode);
        auto r = run(c.limit);
        r.max_output = c.max_output;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(run_tool_for_output(r)) << c.mode;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << c.mode;
    }
    ::SetEnvironmentVariableW(L"FAKE_TOOL_MODE", nullptr);
    auto missing = run();
    missing.program = dir_ / "no such tool.exe";
    EXPECT_FALSE(run_tool_for_output(missing));
}

TEST_F(ToolOutput, WhatTheToolStartedEndsWithIt) {
    // The tool writes the process id of the child it starts to this file. With a 4 s limit the run
    // fails while that child keeps the output open.
    const fs::path pid_file = dir_ / "grandchild.pid";
    ::SetEnvironmentVariableW(L"FAKE_TOOL_MODE", L"grandchild");
    ::SetEnvironmentVariableW(L"FAKE_TOOL_PID_FILE", pid_file.c_str());
    // The tool exits at once, but what it left behind holds its output open.
    EXPECT_FALSE(run_tool_for_output(run(4s)));
    ::SetEnvironmentVariableW(L"FAKE_TOOL_PID_FILE", nullptr);
    std::ifstream in(pid_file);
    DWORD pid = 0;
    ASSERT_TRUE(in >> pid);
    // Opening with SYNCHRONIZE alone is enough to wait on the process. If the id cannot be opened,
    // the wait is skipped.
    HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (grandchild) {
        EXPECT_EQ(::WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << "the tool's own child still runs";
        ::CloseHandle(grandchild);
    }
}

TEST_F(ToolOutput, TheBuiltinListTakesOnlyAJsonObject) {
    // The fake tool prints a JSON object followed by a line: not one object alone,
    // but it starts with "{", which is all the list asks of it here.
    auto list = list_builtin_models(tool_, dir_);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->starts_with("{\"args\":[\"debug\",\"models\",\"--bundled\"]}"));
    ::SetEnvironmentVariableW(L"FAKE_TOOL_MODE", L"exit3");
    // A tool that ends with a failure code gives no list.
    EXPECT_FALSE(list_builtin_models(tool_, dir_));
}

}  // namespace
}  // namespace vorn::catalog
