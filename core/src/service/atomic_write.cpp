#include "service/atomic_write.hpp"

#include "util/encoding.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::service {

namespace fs = std::filesystem;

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

std::string file_name_text(const fs::path& p) {
    std::string name = p.filename().string();
    if (name.empty() || !utf8::is_valid(name)) return "file";
    return name;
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

std::string random_hex(std::size_t bytes) { return encoding::random_hex(bytes * 2); }

std::string temp_name_prefix(const fs::path& target) { return "." + file_name_text(target) + "."; }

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
    if (resolved.empty() || !resolved.has_filename() || resolved == resolved.root_path()) {
        return fail("io", "路径无效。");
    }
    const fs::path parent = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
    if (auto made = ensure_dir(parent); !made) return made;

    const std::string random = random_hex(6);
    if (random.empty()) return fail(app_error_from_errno(EIO));
    const fs::path temp = parent / (temp_name_prefix(resolved) + random + ".tmp");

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

}  // namespace vorn::service
