#include "service/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::service {

namespace {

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
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return fail(app_error_from_errno(errno));
    }
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(app_error_from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(app_error_from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("io", kNotRegularFileMessage);
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail("io", kFileTooLargeMessage);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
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

bool is_file_too_large(const AppError& error) { return error.code == "io" && error.message == kFileTooLargeMessage; }

}  // namespace vorn::service
