/*
 * Resolves the user's data, home and temporary folders from environment values read through the
 * injected lookup. Values count only when non-empty and absolute; home falls back to the account
 * database, the data folder builds on home, and temp falls back to a per-user folder under the
 * shared temporary folder that is accepted only after is_private_folder vets it with lstat.
 */
#include "linux/known_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vorn::platform {

namespace fs = std::filesystem;

namespace {

// A relative value such as "data" is treated as unset, since it would depend on the current
// directory.
std::optional<fs::path> non_empty_absolute(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    fs::path p(*value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> home_from_user_database() {
    // sysconf can return -1 when there is no fixed limit; 16384 bytes is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir) {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

}  // namespace

bool is_private_folder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // 077 covers group and other bits: 0700 passes, 0755 fails. lstat makes a link to a folder
    // fail the directory test.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

XdgKnownFolders::XdgKnownFolders(service::EnvLookup env, fs::path shared_temp)
    : env_(std::move(env)), shared_temp_(std::move(shared_temp)) {}

std::optional<fs::path> XdgKnownFolders::local_app_data() const {
    if (auto data = non_empty_absolute(env_("XDG_DATA_HOME"))) return data;
    if (auto home = profile()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> XdgKnownFolders::profile() const {
    if (auto home = non_empty_absolute(env_("HOME"))) return home;
    return home_from_user_database();
}

std::optional<fs::path> XdgKnownFolders::temp() const {
    if (auto runtime = non_empty_absolute(env_("XDG_RUNTIME_DIR")); runtime && is_private_folder(*runtime)) {
        return runtime;
    }
    // A name in a shared folder can be planted by another user beforehand, so
    // it counts only when it is our own private folder after creation.
    const fs::path own = shared_temp_ / ("vorn-" + std::to_string(::getuid()));
    // EEXIST is accepted since a folder from an earlier run may remain; whatever exists is then
    // vetted below.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_private_folder(own)) return std::nullopt;
    return own;
}

void install_platform_known_folders() { service::install_known_folders(std::make_shared<XdgKnownFolders>()); }

}  // namespace vorn::platform
