/*
 * Reads a whole regular file into a string, with one branch for Windows handles and one for POSIX
 * descriptors. Each branch opens the path, sorts "missing" from real failures, refuses anything
 * that is not a regular file, and checks the size against `max_bytes` before any read. It then
 * reads in 64 KiB chunks and checks the bound again on every chunk. A closer object shuts the
 * handle on every return path. `is_file_too_large` lets callers tell the oversized failure apart
 * from other "io" errors.
 */
#include "service/file_read.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorn::service {

#ifdef _WIN32

namespace {

// Closes the handle when it goes out of scope, so every early `fail` below still closes it;
// copying is deleted so the handle is closed exactly once.
class HandleCloser {
public:
    explicit HandleCloser(HANDLE h) : h_(h) {}
    ~HandleCloser() { ::CloseHandle(h_); }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    HANDLE h_;
};

// Wraps a Win32 error code in the system category, so it takes the same "io" mapping as the errno
// failures of the POSIX branch.
AppError windows_io_error(DWORD code) { return app_error_from_io(std::error_code(static_cast<int>(code), std::system_category())); }

}  // namespace

Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A missing file and a missing folder on the way both mean "none", not a failure.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>{};
        std::error_code ec;
        // When the open failed and the path is a folder, the error is EISDIR, the same as the
        // POSIX branch gives.
        if (std::filesystem::is_directory(path, ec)) return fail(app_error_from_errno(EISDIR));
        return fail(windows_io_error(code));
    }
    HandleCloser closer(h);
    // Pipes, consoles and devices are refused before any read.
    if (::GetFileType(h) != FILE_TYPE_DISK) return fail("io", kNotRegularFileMessage);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) return fail(windows_io_error(::GetLastError()));
    // The size is checked before anything is allocated: a 20 MiB file under the default 16 MiB
    // bound fails here without a single read.
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return fail("io", kFileTooLargeMessage);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) return fail(windows_io_error(::GetLastError()));
        if (n == 0) break;
        // The file can grow after the size check, so the bound is applied to the bytes actually
        // read.
        if (bytes.size() + n > max_bytes) return fail("io", kFileTooLargeMessage);
        bytes.append(buffer, n);
    }
    return std::optional<std::string>(std::move(bytes));
}

#else

namespace {

// Closes the descriptor on every return path once the open has succeeded.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

}  // namespace

Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe with no writer; the
    // type check below then refuses it before any read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR covers a path through something that is not a folder, such as "a.txt/b"; like
        // ENOENT, it counts as "none".
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return fail(app_error_from_errno(errno));
    }
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(app_error_from_errno(errno));
    // A folder gets EISDIR rather than the not-regular message, so callers see the system's
    // description for it.
    if (S_ISDIR(st.st_mode)) return fail(app_error_from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("io", kNotRegularFileMessage);
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail("io", kFileTooLargeMessage);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported as a failure.
            if (errno == EINTR) continue;
            return fail(app_error_from_errno(errno));
        }
        if (n == 0) break;
        // The file may have grown since fstat: the bound holds for what is read.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return fail("io", kFileTooLargeMessage);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
}

#endif

// Matches the exact code and message that both branches pass to `fail`, so this test changes if
// either of them changes.
bool is_file_too_large(const AppError& error) { return error.code == "io" && error.message == kFileTooLargeMessage; }

}  // namespace vorn::service
