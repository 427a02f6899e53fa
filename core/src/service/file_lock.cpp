#include "service/file_lock.hpp"

#include "service/atomic_write.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <utility>

namespace vorn::service {

namespace fs = std::filesystem;

#ifdef _WIN32

FileLock FileLock::take(const fs::path& lock_file, bool wait) {
    FileLock lock;
    if (lock_file.has_parent_path() && !ensure_dir(lock_file.parent_path())) return lock;
    const HANDLE h = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lock;
    OVERLAPPED at{};
    const DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!::LockFileEx(h, how, 0, MAXDWORD, MAXDWORD, &at)) {
        ::CloseHandle(h);
        return lock;
    }
    lock.handle_ = h;
    return lock;
}

bool FileLock::held() const { return handle_ != nullptr; }

void FileLock::release() {
    if (!handle_) return;
    OVERLAPPED at{};
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &at);
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

#else

FileLock FileLock::take(const fs::path& lock_file, bool wait) {
    FileLock lock;
    if (lock_file.has_parent_path() && !ensure_dir(lock_file.parent_path())) return lock;
    // Never through a link, and never waiting on a pipe of that name.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return lock;
    // flock belongs to this open file: another open of the same file, in this
    // process or another, waits here (or fails at once when not waiting); the
    // lock ends with the descriptor, so a process that dies never leaves it
    // taken.
    while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return lock;
        }
    }
    lock.fd_ = fd;
    return lock;
}

bool FileLock::held() const { return fd_ >= 0; }

void FileLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the only descriptor of this open file drops the lock
    fd_ = -1;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

#endif

FileLock FileLock::acquire(const fs::path& lock_file) { return take(lock_file, true); }

FileLock FileLock::try_acquire(const fs::path& lock_file) { return take(lock_file, false); }

FileLock::~FileLock() { release(); }

}  // namespace vorn::service
