#include "util/temp_folder.hpp"

#include "util/links.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vorn::util {

namespace fs = std::filesystem;

namespace {

// Field 22 of /proc/PID/stat, after the command name in parentheses (which
// may itself hold spaces and parentheses); none when the process is gone.
std::optional<std::uint64_t> start_time_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

int g_end_pipe[2] = {-1, -1};

extern "C" void note_end_request(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto written = ::write(g_end_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

FolderOwner this_process() {
    return {static_cast<std::uint64_t>(::getpid()), start_time_of("self").value_or(0)};
}

bool process_runs(const FolderOwner& owner) {
    const auto start = start_time_of(std::to_string(owner.pid));
    return start && *start == owner.start;
}

std::optional<fs::path> make_owned_temp_folder(const fs::path& base, std::string_view prefix) {
    std::string pattern = (base / owned_temp_prefix(prefix, this_process())).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return fs::path(pattern);
}

int clear_abandoned_temp_folders(const fs::path& base, std::string_view prefix) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& folder = it->path();
        const auto owner = owner_of_temp_folder(prefix, folder.filename().string());
        if (!owner || process_runs(*owner)) continue;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        std::error_code gone;
        if (remove_tree(folder, gone) > 0 && !gone) ++removed;
    }
    return removed;
}

void on_end_request(std::function<void()> last) {
    if (::pipe2(g_end_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = note_end_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored when we started (nohup, a shell's background job) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    std::thread([last = std::move(last)] {
        unsigned char byte = 0;
        while (::read(g_end_pipe[0], &byte, 1) != 1) {
            if (errno != EINTR) return;
        }
        last();
        // Ended by the same signal, as the one who sent it expects.
        ::signal(byte, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, byte);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(byte);
        std::_Exit(128 + byte);
    }).detach();
}

}  // namespace vorn::util
