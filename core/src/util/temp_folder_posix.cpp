#include "util/temp_folder.hpp"

#include "util/links.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::optional<std::intptr_t> take_owner_lock(const fs::path& folder) {
    // Made and locked under another name, then moved to its own: a cleaner
    // that finds the lock file always finds it locked while the owner lives.
    const fs::path making = folder / (std::string(kOwnerLockName) + ".new");
    const int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    // The lock belongs to this open file, and so ends with the process
    // however it ends; close-on-exec keeps it out of programs it starts.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), (folder / kOwnerLockName).c_str()) != 0) {
        ::close(fd);
        ::unlink(making.c_str());
        return std::nullopt;
    }
    return fd;
}

void drop_owner_lock(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

FolderOwnerState folder_owner_state(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return FolderOwnerState::unknown;
    }
    // Not blocking on a pipe planted under the lock's name, nor following a link.
    const int fd = ::open((folder / kOwnerLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FolderOwnerState::unknown;
    FolderOwnerState state = FolderOwnerState::unknown;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            state = FolderOwnerState::ended;
        } else if (errno == EWOULDBLOCK) {
            state = FolderOwnerState::running;
        }
    }
    ::close(fd);
    return state;
}

void on_end_request(std::function<void()> last) {
    if (::pipe2(g_end_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = note_end_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    std::vector<int> caught;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored when we started (nohup, a shell's background job) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        if (::sigaction(signal_number, &action, nullptr) == 0) caught.push_back(signal_number);
    }
    std::thread([last = std::move(last), caught] {
        unsigned char byte = 0;
        while (::read(g_end_pipe[0], &byte, 1) != 1) {
            if (errno != EINTR) return;
        }
        // A second request while the clean-up runs (it may be slow, or stuck)
        // ends the process at once, as it would without us.
        for (int signal_number : caught) ::signal(signal_number, SIG_DFL);
        last();
        // Ended by the same signal, as the one who sent it expects.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, byte);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(byte);
        std::_Exit(128 + byte);
    }).detach();
}

}  // namespace vorn::util
