#include "linux/codex_processes.hpp"

#include <charconv>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/types.h>
#include <unistd.h>

namespace vorn::platform {
namespace {

std::optional<std::filesystem::path> exe_link(std::uint32_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target;
}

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
    return *boot * 1000 + ticks * 1000 / static_cast<std::uint64_t>(hz);
}

}  // namespace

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
    return codex_app::ProcessDetails{*exe, start_millis(pid)};
}

std::vector<codex_app::WindowEntry> ProcCodexPlatform::top_level_windows() const { return {}; }

bool ProcCodexPlatform::terminate_process(std::uint32_t pid) const {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::shared_ptr<const codex_app::CodexPlatform> make_codex_platform() {
    return std::make_shared<ProcCodexPlatform>();
}

void install_platform_codex_platform() { codex_app::install_codex_platform(make_codex_platform()); }

}  // namespace vorn::platform
