#include "linux/known_folders.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace fs = std::filesystem;
using vorn::platform::XdgKnownFolders;

namespace {

vorn::service::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(XdgKnownFolders, DataAndProfileFolders) {
    XdgKnownFolders xdg(env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}));
    EXPECT_EQ(xdg.profile(), fs::path("/home/u"));
    EXPECT_EQ(xdg.local_app_data(), fs::path("/data"));

    // A relative XDG value is not meaningful and falls back.
    XdgKnownFolders relative(env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}}));
    EXPECT_EQ(relative.local_app_data(), fs::path("/home/u/.local/share"));

    XdgKnownFolders no_home(env_of({}));
    EXPECT_TRUE(no_home.profile().has_value());  // from the user database
}

TEST(XdgKnownFolders, TemporaryFolderIsPrivateToTheUser) {
    vorn::testing::TempDir tmp;
    const fs::path own = tmp / ("vorn-" + std::to_string(::getuid()));
    fs::create_directory(tmp / "runtime");
    ::chmod((tmp / "runtime").c_str(), 0700);
    fs::create_directory(tmp / "open-runtime");
    ::chmod((tmp / "open-runtime").c_str(), 0755);

    // A private runtime folder is used as it is.
    XdgKnownFolders with_runtime(env_of({{"XDG_RUNTIME_DIR", (tmp / "runtime").string()}}), tmp.path());
    EXPECT_EQ(with_runtime.temp(), tmp / "runtime");
    EXPECT_FALSE(fs::exists(own));

    // A runtime folder others may enter is passed over for our own folder,
    // created 0700 whatever the umask.
    const mode_t old_umask = ::umask(0);
    XdgKnownFolders open_runtime(env_of({{"XDG_RUNTIME_DIR", (tmp / "open-runtime").string()}}), tmp.path());
    EXPECT_EQ(open_runtime.temp(), own);
    ::umask(old_umask);
    EXPECT_EQ(mode_of(own), 0700u);
    EXPECT_EQ(open_runtime.temp(), own);  // and reused

    // A pre-planted link or a folder open to others is never used.
    XdgKnownFolders no_runtime(env_of({}), tmp.path());
    fs::remove(own);
    fs::create_directory_symlink(tmp / "runtime", own);
    EXPECT_EQ(no_runtime.temp(), std::nullopt);
    fs::remove(own);
    fs::create_directory(own);
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(no_runtime.temp(), std::nullopt);
}
