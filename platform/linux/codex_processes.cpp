/*
 * Implements the codex_app platform on Linux through /proc and posix_spawn. spawn may replace the
 * requested program with an entry from stand_ins_, keyed by its lowercased file name, and starts
 * it with stdio on /dev/null and a filtered environment. It returns a SpawnedChild that owns
 * reaping that pid exactly once, through poll, kill or a background wait in its destructor.
 * Process listing and details read each process's /proc entries. Package and window queries always
 * give nothing. make_codex_platform builds the shared instance that
 * install_platform_codex_platform registers.
 */
#include "linux/codex_processes.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <fstream>
#include <sstream>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace vorn::platform {
namespace {

std::optional<std::filesystem::path> exe_link(std::uint32_t pid) {
    std::error_code ec;
    // This fails for kernel threads and for processes whose link cannot be read, and either case
    // gives none.
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target;
}

// The number right after the "btime" word is the boot time in seconds since the epoch.
std::optional<std::uint64_t> boot_time_secs() {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word) {
        if (word == "btime") {
            std::uint64_t secs = 0;
            if (in >> secs) return secs;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Start time of a process from field 22 of /proc/PID/stat (clock ticks since boot).
std::optional<std::uint64_t> start_millis(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold spaces and parentheses; fields resume after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    std::uint64_t ticks = 0;
    // The field after the last ')' is field 3, the state, so counting starts at 3 to reach the
    // start time at 22.
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
            if (ec != std::errc()) return std::nullopt;
            break;
        }
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto boot = boot_time_secs();
    if (hz <= 0 || !boot) return std::nullopt;
    // For example, btime 1000, 100 ticks per second and start ticks 250 give 1000000 + 2500 =
    // 1002500 ms since the epoch.
    return *boot * 1000 + ticks * 1000 / static_cast<std::uint64_t>(hz);
}

class SpawnedChild final : public codex_app::ChildProcess {
public:
    explicit SpawnedChild(pid_t pid) : pid_(pid) {}
    // Once the child has been reaped, its pid may belong to another process, so nothing further is
    // waited on.
    ~SpawnedChild() override {
        if (collected_) return;
        // Let go without ending it; someone still has to collect it when it exits.
        std::thread([pid = pid_] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    State poll(int& exit_code) override {
        // The cached code is returned because a second waitpid on a reaped pid would fail.
        if (collected_) {
            exit_code = code_;
            return State::exited;
        }
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == 0) return State::running;
        if (got != pid_) return State::unknown;
        collected_ = true;
        // A signal death maps to 128 plus the signal number, so SIGKILL gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        exit_code = code_;
        return State::exited;
    }
    void kill() override {
        if (collected_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        // The blocking wait reaps the child so poll can report the cached code.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        collected_ = true;
        code_ = 128 + SIGKILL;
    }

private:
    pid_t pid_;
    bool collected_ = false;
    int code_ = 0;
};

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string error_kind_text(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOEXEC: return "invalid data";
    case ENOMEM: return "out of memory";
    case EAGAIN: return "resource busy";
    default: return "other error";
    }
}

Expected<std::unique_ptr<codex_app::ChildProcess>, codex_app::SpawnError> ProcCodexPlatform::spawn(
    const codex_app::SpawnRequest& request) const {
    std::filesystem::path program = request.program;
    // A Windows path keeps its backslashes here: take the name after the last separator of either kind.
    std::string name = program.string();
    if (const auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
    if (auto found = stand_ins_.find(lower_ascii(name)); found != stand_ins_.end()) program = found->second;

    std::vector<std::string> args;
    args.push_back(program.string());
    args.insert(args.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    // argv points into `args`, which must stay unchanged until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // An entry without '=' uses its whole text as the key.
        const std::string_view key = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& removed : request.env_remove) drop = drop || key == removed;
        if (!drop) env_text.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // stdin opens read-only and stdout and stderr write-only, all on /dev/null, so the child
    // cannot use the caller's terminal.
    for (int fd = 0; fd <= 2; ++fd) {
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // addchdir_np is a glibc extension and runs in the child before the program starts.
    if (request.working_dir) ::posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the program must be a path the current directory can
    // reach.
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return Unexpected<codex_app::SpawnError>{{error_kind_text(err)}};
    return std::unique_ptr<codex_app::ChildProcess>(std::make_unique<SpawnedChild>(pid));
}

std::vector<std::string> ProcCodexPlatform::packages_by_family(std::string_view) const { return {}; }

std::optional<std::filesystem::path> ProcCodexPlatform::package_path(std::string_view) const { return std::nullopt; }

std::optional<std::vector<codex_app::ProcessEntry>> ProcCodexPlatform::process_snapshot() const {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return std::nullopt;
    std::vector<codex_app::ProcessEntry> entries;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        std::uint32_t pid = 0;
        auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only names that are entirely digits are process entries, so entries such as "self" are
        // skipped.
        if (err != std::errc() || ptr != name.data() + name.size()) continue;
        // The executable's file name, as Windows' process table gives it; kernel threads have none.
        auto exe = exe_link(pid);
        if (!exe) continue;
        entries.push_back({pid, exe->filename().string()});
    }
    return entries;
}

std::optional<codex_app::ProcessDetails> ProcCodexPlatform::query_process(std::uint32_t pid) const {
    auto exe = exe_link(pid);
    if (!exe) return std::nullopt;
    // A missing start time does not drop the process; only the executable link is required.
    return codex_app::ProcessDetails{*exe, start_millis(pid)};
}

std::vector<codex_app::WindowEntry> ProcCodexPlatform::top_level_windows() const { return {}; }

bool ProcCodexPlatform::terminate_process(std::uint32_t pid) const {
    // Pid 0 would signal the caller's whole process group, and values above INT32_MAX would turn
    // into negative pids that target groups.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::shared_ptr<const codex_app::CodexPlatform> make_codex_platform() {
    return std::make_shared<ProcCodexPlatform>();
}

void install_platform_codex_platform() { codex_app::install_codex_platform(make_codex_platform()); }

}  // namespace vorn::platform
