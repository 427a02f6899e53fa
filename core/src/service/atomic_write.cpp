#include "service/atomic_write.hpp"

#include "util/encoding.hpp"
#include "util/links.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace vorn::service {

namespace fs = std::filesystem;

namespace {

std::string file_name_text(const fs::path& p) {
    std::string name = util::path_to_utf8(p.filename());
    if (name.empty() || !utf8::is_valid(name)) return "file";
    return name;
}

}  // namespace

std::string random_hex(std::size_t bytes) { return encoding::random_hex(bytes * 2); }

std::string temp_name_prefix(const fs::path& target) { return "." + file_name_text(target) + "."; }

namespace {
constexpr std::size_t kRandomDigits = 12;
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kCopyPiece = 1 << 20;
}  // namespace

bool is_temporary_name(std::string_view n) {
    // "." name "." 12 hex ".tmp", the name not empty
    constexpr std::size_t tail = 1 + kRandomDigits + kTempSuffix.size();
    if (n.size() < 2 + tail || n.front() != '.' || !n.ends_with(kTempSuffix)) return false;
    if (n[n.size() - tail] != '.') return false;
    const std::string_view hex = n.substr(n.size() - tail + 1, kRandomDigits);
    return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

namespace {

// Removes one temporary entry when no live writer holds it (per platform below).
void remove_if_abandoned(const fs::path& entry);

}  // namespace

void remove_abandoned_temporaries(const fs::path& folder, std::optional<std::string> name) {
    const std::string prefix = name ? temp_name_prefix(util::path_from_utf8(*name)) : std::string();
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string entry;
        try {
            entry = util::path_to_utf8(it->path().filename());
        } catch (const std::exception&) {
            continue;  // a name without a UTF-8 form is none of ours
        }
        if (!is_temporary_name(entry)) continue;
        if (name && (!entry.starts_with(prefix) || entry.size() != prefix.size() + kRandomDigits + kTempSuffix.size()))
            continue;
        found.push_back(it->path());
    }
    for (const auto& entry : found) remove_if_abandoned(entry);
}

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
    const std::string random = random_hex(kRandomDigits / 2);
    if (random.empty()) return fail(app_error_from_errno(EIO));
    return parent / util::path_from_utf8(temp_name_prefix(resolved) + random + std::string(kTempSuffix));
}

}  // namespace

#ifdef _WIN32

namespace {

AppError windows_io_error(DWORD code) {
    return app_error_from_io(std::error_code(static_cast<int>(code), std::system_category()));
}

fs::path resolve_target(const fs::path& target) {
    std::error_code ec;
    if (!util::is_link(target)) return target;
    fs::path resolved = util::resolve_links(target, ec);
    return ec ? target : resolved;
}

DWORD write_all(HANDLE h, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, content.data() + done, chunk, &n, nullptr)) return ::GetLastError();
        done += n;
    }
    return ERROR_SUCCESS;
}

// Fills the new file with `fill` (which returns a system error code) and flushes it.
Result<> write_new_file_synced(const fs::path& temp, const std::function<DWORD(HANDLE)>& fill) {
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(windows_io_error(::GetLastError()));
    DWORD failure = fill(h);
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

namespace {

Result<> write_atomic_with(const fs::path& target, const std::function<DWORD(HANDLE)>& fill) {
    const fs::path resolved = resolve_target(target);
    auto beside = temp_beside(resolved);
    if (!beside) return fail(beside.error());
    const fs::path temp = *beside;
    if (auto written = write_new_file_synced(temp, fill); !written) {
        ::DeleteFileW(temp.c_str());
        return written;
    }
    // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
    if (!move_over(temp, resolved)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return fail(windows_io_error(code));
    }
    remove_abandoned_temporaries(temp.parent_path(), file_name_text(resolved));
    return {};
}

}  // namespace

Result<> write_file_atomic(const fs::path& target, std::string_view content, const AtomicWriteOptions&) {
    return write_atomic_with(target, [content](HANDLE h) { return write_all(h, content); });
}

Result<> copy_file_atomic(const fs::path& source, const fs::path& target, const AtomicWriteOptions&) {
    const HANDLE in = ::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return fail(windows_io_error(::GetLastError()));
    auto copied = write_atomic_with(target, [in](HANDLE out) -> DWORD {
        std::vector<char> buffer(kCopyPiece);
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return ::GetLastError();
            if (n == 0) return ERROR_SUCCESS;
            if (const DWORD failure = write_all(out, std::string_view(buffer.data(), n)); failure != ERROR_SUCCESS) {
                return failure;
            }
        }
    });
    ::CloseHandle(in);
    return copied;
}

Result<> create_folder_atomic(const fs::path& folder, const std::function<Result<>(const fs::path&)>& fill) {
    auto beside = temp_beside(folder);
    if (!beside) return fail(beside.error());
    const fs::path temp = *beside;
    if (!::CreateDirectoryW(temp.c_str(), nullptr)) return fail(windows_io_error(::GetLastError()));
    auto discard = [&temp] {
        std::error_code ec;
        util::remove_tree(temp, ec);
    };
    if (auto filled = fill(temp); !filled) {
        discard();
        return filled;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing folder makes the move fail.
    if (!::MoveFileExW(temp.c_str(), folder.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        discard();
        return fail(windows_io_error(code));
    }
    return {};
}

namespace {

// A live writer holds its temporary file open without sharing, so deleting it
// fails; but between closing it and moving it into place it is unprotected,
// so only a file untouched for an hour is taken. A half-built folder cannot be
// told from one being built, so folders are left alone here.
void remove_if_abandoned(const fs::path& entry) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(entry, ec))) return;
    const auto written = fs::last_write_time(entry, ec);
    if (ec || fs::file_time_type::clock::now() - written < std::chrono::hours(1)) return;
    ::DeleteFileW(entry.c_str());
}

}  // namespace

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

constexpr int kNameAttempts = 3;

// Locks a just-made temporary entry for its writer. False when a clean-up
// took it between its creation and the lock (it is gone then): the caller
// starts again under a new name.
bool hold_for_writing(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return true;  // no locks on this file system: nothing can be cleaned up either
    }
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// A fresh temporary entry beside `final_path`, made by `make` (an open
// descriptor, or -1 with errno) and held for its writer; made again under a
// new name when a clean-up took it before it was held.
Result<std::pair<fs::path, int>> make_held_temporary(const fs::path& final_path,
                                                     const std::function<int(const fs::path&)>& make) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto beside = temp_beside(final_path);
        if (!beside) return fail(beside.error());
        const int fd = make(*beside);
        if (fd < 0) return fail(app_error_from_errno(errno));
        if (hold_for_writing(fd)) return std::pair{*beside, fd};
        ::close(fd);
    }
    return fail(app_error_from_errno(EAGAIN));
}

// Makes a rename in `folder` durable; file systems that cannot flush a folder
// are left as they are.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

Result<> write_all(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(app_error_from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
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

namespace {

// Writes through `fill`, flushes, and renames over the target.
Result<> write_atomic_with(const fs::path& target, const AtomicWriteOptions& options,
                           const std::function<Result<>(int fd)>& fill) {
    const fs::path resolved = resolve_target(target);
    const auto mode = wanted_mode(resolved, options);
    auto made = make_held_temporary(resolved, [&](const fs::path& temp) {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode ? *mode : 0666);
    });
    if (!made) return fail(made.error());
    const auto [temp, fd] = *made;

    auto discard = [&](int err) {
        ::unlink(temp.c_str());
        ::close(fd);
        return fail(app_error_from_errno(err));
    };

    // The umask may have taken bits away; give the exact ones asked for.
    if (mode && ::fchmod(fd, *mode) != 0) return discard(errno);
    if (auto written = fill(fd); !written) {
        ::unlink(temp.c_str());
        ::close(fd);
        return written;
    }
    if (::fsync(fd) != 0) return discard(errno);
    // Renamed while still held, so no clean-up can take it in between.
    if (::rename(temp.c_str(), resolved.c_str()) != 0) return discard(errno);
    ::close(fd);  // the data is on the disk already (fsync above)
    const fs::path parent = temp.parent_path();
    sync_folder(parent);
    remove_abandoned_temporaries(parent, file_name_text(resolved));
    return {};
}

}  // namespace

Result<> write_file_atomic(const fs::path& target, std::string_view content, const AtomicWriteOptions& options) {
    return write_atomic_with(target, options, [content](int fd) { return write_all(fd, content); });
}

Result<> copy_file_atomic(const fs::path& source, const fs::path& target, const AtomicWriteOptions& options) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(app_error_from_errno(errno));
    auto copied = write_atomic_with(target, options, [in](int out) -> Result<> {
        std::vector<char> buffer(kCopyPiece);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(app_error_from_errno(errno));
            if (n == 0) return {};
            if (auto written = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
                return written;
            }
        }
    });
    ::close(in);
    return copied;
}

Result<> create_folder_atomic(const fs::path& folder, const std::function<Result<>(const fs::path&)>& fill) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) return fail(app_error_from_errno(EEXIST));
    auto made = make_held_temporary(folder, [](const fs::path& temp) {
        return ::mkdir(temp.c_str(), 0777) == 0 ? ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                                                : -1;
    });
    if (!made) return fail(made.error());
    const auto [temp, fd] = *made;
    auto discard = [&](Result<> failure) {
        std::error_code ec;
        util::remove_tree(temp, ec);
        ::close(fd);
        return failure;
    };
    if (auto filled = fill(temp); !filled) return discard(std::move(filled));
    // A folder may be renamed over an empty one: refuse to replace anything.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EINVAL || err == ENOSYS) {  // a file system without the flag: check, then rename
            err = ::lstat(folder.c_str(), &st) == 0               ? EEXIST
                  : ::rename(temp.c_str(), folder.c_str()) == 0 ? 0
                                                                : errno;
        }
        if (err != 0) return discard(fail(app_error_from_errno(err)));
    }
    ::close(fd);
    sync_folder(folder.parent_path());
    return {};
}

namespace {

// A writer holds an exclusive lock on its temporary entry from just after
// making it until it is renamed. So an entry whose lock can be taken, and
// that is still the entry found under its name, belongs to a writer that died.
void remove_if_abandoned(const fs::path& entry) {
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(entry.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        if (S_ISDIR(named.st_mode)) {
            std::error_code ec;
            util::remove_tree(entry, ec);
        } else {
            ::unlink(entry.c_str());
        }
    }
    ::close(fd);
}

}  // namespace

#endif

}  // namespace vorn::service
