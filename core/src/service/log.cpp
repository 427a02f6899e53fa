#include "service/log.hpp"

#include "service/file_lock.hpp"
#include "util/clock.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>

namespace vorn::service {

namespace {

bool larger_than(const std::filesystem::path& file, std::uintmax_t bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return !ec && size > bytes;
}

}  // namespace

std::string format_log_line(std::int64_t unix_seconds, std::string_view message) {
    const std::int64_t seconds = unix_seconds < 0 ? 0 : unix_seconds;
    const std::int64_t day = seconds / 86400;
    const int hours = static_cast<int>((seconds % 86400) / 3600);
    const int minutes = static_cast<int>((seconds % 3600) / 60);
    const int secs = static_cast<int>(seconds % 60);

    char prefix[48];
    const int n = std::snprintf(prefix, sizeof prefix, "%lld %02d:%02d:%02dZ ", static_cast<long long>(day), hours,
                                minutes, secs);
    std::string line(prefix, static_cast<std::size_t>(n));
    line.reserve(line.size() + message.size() + 1);
    for (char c : message) line += c == '\n' ? ' ' : c;
    line += '\n';
    return line;
}

void append_log_line(const std::filesystem::path& app_home, std::string_view message) {
    // The log sits below the service object and is written from anywhere (the
    // bridge's threads, start-up before the service exists), so it stamps its
    // lines with the wall clock of the machine rather than the service's clock.
    append_log_line_at(app_home, message, system_clock()->now_millis());
}

void append_log_line_at(const std::filesystem::path& app_home, std::string_view message, std::int64_t unix_millis,
                        std::uintmax_t rotate_above) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = app_home / "logs";
    fs::create_directories(dir, ec);
    if (ec) return;

    const fs::path file = dir / "launcher.log";
    if (larger_than(file, rotate_above)) {
        // Writers in this process and in others may all find the log full at
        // once; moved by each in turn, the second move would put the fresh
        // log over the full one just moved aside. So the move happens under
        // the log's lock, and only if the log is still full once it is held.
        // Nobody waits for it (these are the bridge's request threads, and a
        // holder may be stopped in a debugger): when another writer has it,
        // that writer rotates and this line goes to the current file, which
        // is never lost; when it cannot be had at all (a link or a folder at
        // its name), the log is not rotated, rather than rotated in a race.
        const FileLock turn = FileLock::try_acquire(dir / "launcher.log.lock");
        if (turn.held() && larger_than(file, rotate_above)) {
            fs::rename(file, dir / "launcher.log.old", ec);  // a failed move keeps writing into the current file
        }
    }

    const std::string line = format_log_line(unix_millis < 0 ? 0 : unix_millis / 1000, message);
    // One write call so that lines of concurrent writers do not interleave.
#ifdef _WIN32
    const HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // An append-only handle's write is not one step on every file system
    // (Wine's, network shares): two writers can take the same end of file and
    // one line overwrites another. Writers take turns on a lock over a byte
    // far past any line, which every handle to the file sees.
    OVERLAPPED turn{};
    turn.OffsetHigh = 0x7FFFFFFF;
    const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (locked) ::UnlockFileEx(h, 0, 1, 0, &turn);
    ::CloseHandle(h);
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
#endif
}

}  // namespace vorn::service
