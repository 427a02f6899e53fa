#include "service/atomic_write.hpp"

#include "util/encoding.hpp"
#include "util/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace vorn::service {

namespace fs = std::filesystem;

namespace {

std::string file_name_text(const fs::path& p) {
    std::string name = p.filename().string();
    if (name.empty() || !utf8::is_valid(name)) return "file";
    return name;
}

}  // namespace

std::string random_hex(std::size_t bytes) { return encoding::random_hex(bytes * 2); }

std::string temp_name_prefix(const fs::path& target) { return "." + file_name_text(target) + "."; }

namespace {

// Refuses a target that names no file, makes its folder, and picks a fresh
// temporary name beside it (the same folder, so the final rename stays on one
// file system and is atomic).
Result<fs::path> temp_beside(const fs::path& resolved) {
    if (resolved.empty() || !resolved.has_filename() || resolved == resolved.root_path()) {
        return fail("io", "路径无效。");
    }
    const fs::path parent = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
    if (auto made = ensure_dir(parent); !made) return fail(made.error());
    const std::string random = random_hex(6);
    if (random.empty()) return fail(app_error_from_errno(EIO));
    return parent / (temp_name_prefix(resolved) + random + ".tmp");
}

}  // namespace

#ifdef _WIN32

namespace {

AppError windows_io_error(DWORD code) {
    return app_error_from_io(std::error_code(static_cast<int>(code), std::system_category()));
}

fs::path resolve_target(const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(target, ec)) return target;
    fs::path resolved = fs::canonical(target, ec);
    return ec ? target : resolved;
}

Result<> write_new_file_synced(const fs::path& temp, std::string_view content) {
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(windows_io_error(::GetLastError()));
    std::size_t done = 0;
    DWORD failure = ERROR_SUCCESS;
    while (done < content.size() && failure == ERROR_SUCCESS) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, content.data() + done, chunk, &n, nullptr)) failure = ::GetLastError();
        done += n;
    }
    if (failure == ERROR_SUCCESS && !::FlushFileBuffers(h)) failure = ::GetLastError();
    if (!::CloseHandle(h) && failure == ERROR_SUCCESS) failure = ::GetLastError();
    if (failure != ERROR_SUCCESS) return fail(windows_io_error(failure));
    return {};
}

// A read-only target blocks the replacing move: the attribute is cleared for
// the move and given back to the new file.
bool move_over(const fs::path& temp, const fs::path& target) {
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(temp.c_str(), target.c_str(), kFlags)) return true;
    const DWORD first = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (first != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetLastError(first);
        return false;
    }
    if (!::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (!::MoveFileExW(temp.c_str(), target.c_str(), kFlags)) {
        const DWORD second = ::GetLastError();
        ::SetFileAttributesW(target.c_str(), attributes);
        ::SetLastError(second);
        return false;
    }
    ::SetFileAttributesW(target.c_str(), attributes);
    return true;
}

}  // namespace

Result<> ensure_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec)) return {};
    fs::create_directories(dir, ec);
    if (ec) return fail(app_error_from_io(ec));
    return {};
}

// Folders inherit the user's access rights on Windows; the mode has no meaning there.
Result<> ensure_dir(const fs::path& dir, mode_t) { return ensure_dir(dir); }

Result<> write_file_atomic(const fs::path& target, std::string_view content, const AtomicWriteOptions&) {
    const fs::path resolved = resolve_target(target);
    auto beside = temp_beside(resolved);
    if (!beside) return fail(beside.error());
    const fs::path temp = *beside;
    if (auto written = write_new_file_synced(temp, content); !written) {
        ::DeleteFileW(temp.c_str());
        return written;
    }
    if (!move_over(temp, resolved)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return fail(windows_io_error(code));
    }
    return {};
}

#else

namespace {

// A symbolic link is replaced by the file it names, so the write lands there
// and the link itself stays in place; a link that cannot be resolved is
// written over as given.
fs::path resolve_target(const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    return ec ? target : resolved;
}

// The mode the new file is created with; nullopt means the process default.
std::optional<mode_t> wanted_mode(const fs::path& target, const AtomicWriteOptions& options) {
    if (options.mode) return *options.mode;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return std::nullopt;
}

Result<> write_all_and_sync(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(app_error_from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(app_error_from_errno(errno));
    return {};
}

}  // namespace

Result<> ensure_dir(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(app_error_from_io(ec));
    return {};
}

Result<> ensure_dir(const fs::path& dir, mode_t mode) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return {};
    if (dir.has_parent_path()) {
        if (auto parent = ensure_dir(dir.parent_path()); !parent) return parent;
    }
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(app_error_from_errno(errno));
    // mkdir is subject to the umask; make the bits exactly what was asked.
    if (::chmod(dir.c_str(), mode) != 0) return fail(app_error_from_errno(errno));
    return {};
}

Result<> write_file_atomic(const fs::path& target, std::string_view content, const AtomicWriteOptions& options) {
    const fs::path resolved = resolve_target(target);
    auto beside = temp_beside(resolved);
    if (!beside) return fail(beside.error());
    const fs::path temp = *beside;

    const auto mode = wanted_mode(resolved, options);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode ? *mode : 0666);
    if (fd < 0) return fail(app_error_from_errno(errno));

    auto discard = [&](int err) {
        ::unlink(temp.c_str());
        return fail(app_error_from_errno(err));
    };

    // The umask may have taken bits away; give the exact ones asked for.
    if (mode && ::fchmod(fd, *mode) != 0) {
        const int err = errno;
        ::close(fd);
        return discard(err);
    }
    if (auto written = write_all_and_sync(fd, content); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    if (::close(fd) != 0) return discard(errno);
    if (::rename(temp.c_str(), resolved.c_str()) != 0) return discard(errno);
    return {};
}

#endif

}  // namespace vorn::service
