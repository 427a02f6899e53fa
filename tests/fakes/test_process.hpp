#pragma once
// Runs one test of this test program again as a separate process (the same
// binary, filtered to that test) with a variable naming its role, for tests
// that need several processes or one to kill. The test itself checks the
// variable first and, when it is set, plays the role and ends the process.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vorn::testing {

// The role this process was started for, or none in the test run itself.
inline std::optional<std::string> test_process_role(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The descriptor on which a started test process finds `report_fd` (its
// standard output carries the test framework's own lines).
inline constexpr int kTestProcessReportFd = 3;

// Starts the test `suite.name` of this program with `variable`=`role`, handing
// it `report_fd` (when given) as kTestProcessReportFd. Returns the process id, or -1.
inline pid_t start_test_process(std::string_view test, const char* variable, const std::string& role,
                                int report_fd = -1) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {exe, "--gtest_filter=" + std::string(test)};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(variable) + "=" + role);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The test framework's own lines of the started process are of no use here.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // dup2 onto itself would keep close-on-exec: move it out of the way first.
    const int moved = report_fd == kTestProcessReportFd ? ::fcntl(report_fd, F_DUPFD_CLOEXEC, 10) : -1;
    if (report_fd >= 0) posix_spawn_file_actions_adddup2(&actions, moved >= 0 ? moved : report_fd, kTestProcessReportFd);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (moved >= 0) ::close(moved);
    return rc == 0 ? pid : -1;
}

}  // namespace vorn::testing
