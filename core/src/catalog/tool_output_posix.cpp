// Starting the tool with posix_spawn in a process group of its own; Windows
// has its own form (CreateProcessW in a job object).
#include "catalog/tool_output.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::catalog {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{50};

// The caller's environment with the run's variables set on top.
std::vector<std::string> child_environment(const ToolRun& run) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(run.environment.begin(), run.environment.end(), [&](const auto& v) {
            return entry.size() > v.first.size() && entry.starts_with(v.first) && entry[v.first.size()] == '=';
        });
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : run.environment) env.push_back(name + "=" + value);
    return env;
}

class Child {
public:
    ~Child() {
        if (out_ >= 0) ::close(out_);
        // A tool that ended by itself with its output read is only reaped;
        // anything else is stopped with its group.
        if (exited_ && finished_) reap();
        else stop();
    }

    bool start(const ToolRun& run) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so stopping it also stops what it started.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);

        const std::string program = run.program.string();
        std::vector<std::string> args = {program};
        args.insert(args.end(), run.arguments.begin(), run.arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = child_environment(run);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) pid_ = 0;
        return rc == 0;
    }

    // Kills the tool's group and reaps it; the outcome is not looked at. The
    // group is signalled only while its leader is not reaped: until then the
    // leader (running or a zombie) keeps its number from being handed to
    // another process, so the signal cannot reach someone else's group.
    void stop() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(-pid_, SIGKILL);
        if (!exited_) ::kill(pid_, SIGKILL);
        reap();
    }

    void reap() {
        if (pid_ <= 0 || reaped_) return;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    // Reads what the tool prints until it ends, the deadline passes or the
    // output grows past the bound. True when it exited by itself with 0 and
    // everything it printed was read.
    bool run(std::string& output, Clock::time_point deadline, std::size_t max_output) {
        bool eof = false;
        bool exited_ok = false;
        char buffer[64 * 1024];
        for (;;) {
            if (!eof) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd p{out_, POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kPollStep).count()));
                if (ready > 0) {
                    const ssize_t n = ::read(out_, buffer, sizeof buffer);
                    if (n > 0) {
                        if (output.size() + static_cast<std::size_t>(n) > max_output) {
                            stop();
                            return false;
                        }
                        output.append(buffer, static_cast<std::size_t>(n));
                    } else if (n == 0) {
                        eof = true;
                    } else if (errno != EINTR && errno != EAGAIN) {
                        stop();
                        return false;
                    }
                } else if (ready < 0 && errno != EINTR) {
                    stop();
                    return false;
                }
            }
            if (!exited_) {
                // Looked at without reaping (WNOWAIT): the zombie keeps the
                // group's number ours until stop() or the end has used it.
                siginfo_t info{};
                const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
                if (r == 0 && info.si_pid == pid_) {
                    exited_ = true;
                    exited_ok = info.si_code == CLD_EXITED && info.si_status == 0;
                } else if (r < 0 && errno != EINTR) {
                    stop();
                    return false;
                }
            }
            if (eof && exited_) {
                finished_ = true;
                return exited_ok;
            }
            if (Clock::now() >= deadline) {
                // Still running, or something it left behind still holds the output open.
                stop();
                return false;
            }
            if (eof) ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kPollStep).count()));
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool exited_ = false;    // ended, seen but not yet reaped
    bool finished_ = false;  // ended by itself and its output read to the end
    bool reaped_ = false;
};

}  // namespace

std::optional<std::string> run_tool_for_output(const ToolRun& run) {
    Child child;
    if (!child.start(run)) return std::nullopt;
    std::string output;
    if (!child.run(output, Clock::now() + run.run_limit, run.max_output)) return std::nullopt;
    return output;
}

}  // namespace vorn::catalog
