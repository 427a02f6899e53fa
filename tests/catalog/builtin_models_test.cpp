// Running the Codex tool for its built-in model list, with stand-in tools
// written as shell scripts.
#include "catalog/builtin_models.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// This test program's own kill() and waitpid(): they do what the C library's
// do and note which process groups were signalled and which processes were
// reaped, in order, so a test can see a signal sent to a group whose leader
// was already reaped (a number the system may since have given to another).
namespace {
struct ProcessCall {
    bool reaped;  // else a signal to the group -pid
    pid_t pid;
};
std::mutex g_calls_mutex;
std::vector<ProcessCall> g_calls;
}  // namespace

extern "C" int kill(pid_t pid, int sig) noexcept {
    if (pid < -1) {
        std::lock_guard lock(g_calls_mutex);
        g_calls.push_back({false, -pid});
    }
    return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
    const auto r = static_cast<pid_t>(::syscall(SYS_wait4, pid, status, options, nullptr));
    if (r > 0) {
        std::lock_guard lock(g_calls_mutex);
        g_calls.push_back({true, r});
    }
    return r;
}

namespace vorn::catalog {
namespace {
namespace fs = std::filesystem;

fs::path script(const vorn::testing::TempDir& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    vorn::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(ListBuiltinModels, TakesOnlyAWholeObjectFromAToolThatSucceeded) {
    vorn::testing::TempDir dir;
    struct Case {
        const char* label;
        const char* body;
        std::optional<std::string> result;
    } cases[] = {
        {"object after blank lines", R"(printf '\n\n  {"models": []}\n')", std::string("\n\n  {\"models\": []}\n")},
        {"exit code 1", R"(printf '{"models": []}'; exit 1)", std::nullopt},
        {"array", R"(printf '[1]')", std::nullopt},
        {"plain text", R"(echo hello)", std::nullopt},
        {"blank", R"(printf '  \n')", std::nullopt},
        {"not UTF-8", R"(printf '{"a": "\377"}')", std::nullopt},
        {"killed by a signal", R"(printf '{}'; kill -9 $$)", std::nullopt},
        {"stderr is not output", R"(echo oops >&2; printf '{}')", std::string("{}")},
    };
    for (const auto& c : cases) {
        const fs::path tool = script(dir, "tool.sh", c.body);
        EXPECT_EQ(list_builtin_models(tool, dir / "home"), c.result) << c.label;
    }
}

TEST(ListBuiltinModels, PassesArgumentsHomeAndNoInput) {
    vorn::testing::TempDir dir;
    const fs::path tool = script(dir, "tool.sh",
                                 R"(read line && exit 3
printf '{"args": "%s", "home": "%s", "other": "%s"}' "$*" "$CODEX_HOME" "$KEEP_ME")");
    ::setenv("KEEP_ME", "kept", 1);
    ::setenv("CODEX_HOME", "/replaced", 1);
    const auto got = list_builtin_models(tool, dir / "codex home");
    ::unsetenv("KEEP_ME");
    ::unsetenv("CODEX_HOME");
    EXPECT_EQ(got, "{\"args\": \"debug models --bundled\", \"home\": \"" + (dir / "codex home").string() +
                       "\", \"other\": \"kept\"}");
    EXPECT_EQ(list_builtin_models(dir / "missing-tool", dir / "home"), std::nullopt);
    vorn::testing::write_file(dir / "not-executable", "#!/bin/sh\nprintf '{}'\n");
    EXPECT_EQ(list_builtin_models(dir / "not-executable", dir / "home"), std::nullopt);
}

// The run stops at the time limit, and the tool is gone afterwards.
TEST(ListBuiltinModels, AToolThatKeepsRunningIsStopped) {
    vorn::testing::TempDir dir;
    const fs::path pid_file = dir / "pid";
    const fs::path tool = script(dir, "tool.sh", "echo $$ > '" + pid_file.string() + "'; printf '{}'; exec sleep 60");
    BuiltinListLimits limits;
    limits.run_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(list_builtin_models(tool, dir / "home", limits), std::nullopt);
    const pid_t pid = std::stoi(vorn::testing::read_file(pid_file));
    EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped
}

// Output without end is cut at the bound: nothing comes back and memory stays bounded.
TEST(ListBuiltinModels, OutputPastTheBoundGivesNothing) {
    vorn::testing::TempDir dir;
    BuiltinListLimits limits;
    limits.max_output = 64 * 1024;
    const fs::path endless = script(dir, "endless.sh", "printf '{'; exec yes");
    EXPECT_EQ(list_builtin_models(endless, dir / "home", limits), std::nullopt);
    // Exactly at the bound is still read.
    const fs::path exact = script(dir, "exact.sh", "printf '{'; head -c 65534 /dev/zero | tr '\\0' ' '; printf '}'");
    auto got = list_builtin_models(exact, dir / "home", limits);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 64u * 1024u);
}

}  // namespace
}  // namespace vorn::catalog

namespace vorn::catalog {
namespace {

// The tool ends at once, leaving its output held by a process of another
// session, so its group is empty and the run ends at the time limit: the
// group may be signalled only before its leader is reaped.
TEST(ListBuiltinModels, NoSignalReachesTheGroupAfterTheToolIsReaped) {
    vorn::testing::TempDir dir;
    const fs::path pids = dir / "pids";
    const fs::path tool = script(dir, "tool.sh",
                                 "setsid sleep 5 & echo $$ $! > '" + pids.string() + "'; printf '{}'; exit 0");
    {
        std::lock_guard lock(g_calls_mutex);
        g_calls.clear();
    }
    BuiltinListLimits limits;
    limits.run_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(list_builtin_models(tool, dir / "home", limits), std::nullopt);

    std::istringstream numbers(vorn::testing::read_file(pids));
    pid_t tool_pid = 0, holder_pid = 0;
    numbers >> tool_pid >> holder_pid;
    ASSERT_GT(tool_pid, 0);
    ::kill(holder_pid, SIGKILL);
    std::lock_guard lock(g_calls_mutex);
    bool reaped = false;
    int reaps = 0;
    for (const auto& call : g_calls) {
        if (call.pid != tool_pid) continue;
        if (call.reaped) {
            reaped = true;
            ++reaps;
        } else {
            EXPECT_FALSE(reaped) << "the group " << tool_pid << " was signalled after its leader was reaped";
        }
    }
    EXPECT_EQ(reaps, 1);
}

}  // namespace
}  // namespace vorn::catalog
