// The /proc stand-in finds a real process started from a "Codex" folder and ends it.
#include "codex_app/detect.hpp"
#include "linux/codex_processes.hpp"

#include "fakes/temp_dir.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

// The process environment, passed to `posix_spawn` so the child inherits it.
extern char** environ;

namespace vorn::codex_app {
namespace {

TEST(ProcCodexPlatform, FindsAndEndsAProcessStartedFromACodexFolder) {
    testing::TempDir dir;
    const auto folder = dir / "Codex";
    std::filesystem::create_directories(folder);
    const auto exe = folder / "ChatGPT.exe";
    // A copy of a real `sleep` binary gives a running process whose image path sits in a folder
    // named `Codex` with the expected executable name.
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);

    // Wall-clock time before the spawn, the lower bound for the creation time the platform
    // reports.
    const auto before = static_cast<std::uint64_t>(system_clock()->now_millis());
    pid_t pid = 0;
    std::string program = exe.string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    // Installs this system's process platform; `installed_codex_platform()` then returns it.
    platform::install_platform_codex_platform();
    const auto platform = installed_codex_platform();
    const auto found = list_codex_processes(*platform, dir / "codex", true);  // folder in another case
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(found[0].name, "ChatGPT.exe");
    EXPECT_EQ(found[0].image, exe);
    ASSERT_TRUE(found[0].created.has_value());
    // Boot time is known to the second and start ticks to a hundredth.
    EXPECT_GE(*found[0].created + 2000, before);
    EXPECT_LE(*found[0].created, static_cast<std::uint64_t>(system_clock()->now_millis()) + 2000);
    EXPECT_TRUE(codex_running_since(*platform, folder, *system_clock()).running);
    // A folder that holds no running process yields an empty list.
    EXPECT_TRUE(list_codex_processes(*platform, dir / "other", true).empty());

    EXPECT_TRUE(terminate_process(*platform, static_cast<std::uint32_t>(pid)));
    int status = 0;
    // Reaping the child removes its /proc entry, so afterwards the process is no longer seen as
    // running and a second terminate on the same pid reports failure.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(is_codex_running(*platform, folder));
    EXPECT_FALSE(terminate_process(*platform, static_cast<std::uint32_t>(pid)));
}

}  // namespace
}  // namespace vorn::codex_app
