#include "util/temp_folder.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace vorn;

extern char** environ;

namespace {

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// An owned folder whose owner has ended: made by a child process, which is
// gone (and its lock with it) by the time this returns.
fs::path folder_of_ended_owner(const fs::path& base, const std::string& prefix) {
    int made[2];
    if (::pipe(made) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const auto folder = util::make_owned_temp_folder(base, prefix);
        const std::string name = folder ? folder->filename().string() : "";
        [[maybe_unused]] auto n = ::write(made[1], name.data(), name.size());
        ::_exit(0);
    }
    ::close(made[1]);
    char name[256] = {};
    const auto n = ::read(made[0], name, sizeof name - 1);
    ::close(made[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return n > 0 ? base / std::string(name, static_cast<std::size_t>(n)) : fs::path{};
}

fs::path own_program() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

// Runs `argv` and returns its exit status (-1 when it did not exit).
int run(std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool can_make_pid_namespaces() {
    return ::geteuid() == 0 && run({"unshare", "--pid", "--fork", "--mount-proc", "true"}) == 0;
}

}  // namespace

TEST(OwnedTempFolders, ClearsOnlyRealFoldersWhoseOwnerLetGoOfItsLock) {
    vorn::testing::TempDir base;
    vorn::testing::TempDir outside;
    touch(outside / "keep.txt");
    const util::FolderOwner self = util::this_process();
    const std::string prefix = "vorn-bridge-";

    const auto own = util::make_owned_temp_folder(base.path(), prefix);
    ASSERT_TRUE(own);
    EXPECT_EQ(util::owner_of_temp_folder(prefix, own->filename().string()), self);
    EXPECT_TRUE(fs::is_regular_file(*own / util::kOwnerLockName));
    // Left by owners that ended: any id at all, this one's included.
    const fs::path ended = folder_of_ended_owner(base.path(), prefix);
    const fs::path second = folder_of_ended_owner(base.path(), prefix);
    ASSERT_FALSE(ended.empty());
    for (const auto& folder : {ended, second}) {
        fs::create_directories(folder / "home" / "logs");
        touch(folder / "home" / "logs" / "vorn.log");
        fs::create_directory_symlink(outside.path(), folder / "home" / "link");
    }
    // Named as ours but nothing says its owner ended: no lock file (an older
    // run's), a lock that is a pipe or a link to an unlocked file, or a
    // folder whose id is of a process long gone; none of them is cleared.
    const auto named = [&](util::FolderOwner owner, const char* tail) {
        return base / (util::owned_temp_prefix(prefix, owner) + tail);
    };
    const fs::path no_lock = named({999'999'999, 1}, "aaaaaa");
    const fs::path piped = named({999'999'999, 1}, "bbbbbb");
    const fs::path linked = named({999'999'999, 1}, "gggggg");
    for (const auto& folder : {no_lock, piped, linked}) fs::create_directory(folder);
    ASSERT_EQ(::mkfifo((piped / util::kOwnerLockName).c_str(), 0600), 0);
    touch(outside / "free.lock");
    fs::create_symlink(outside / "free.lock", linked / util::kOwnerLockName);
    // A link of that name to an ended owner's folder, a plain file of that
    // name, and folders of other names.
    const fs::path link = named({999'999'999, 1}, "cccccc");
    fs::create_directory_symlink(folder_of_ended_owner(outside.path(), prefix), link);
    const fs::path file = named({999'999'999, 1}, "dddddd");
    touch(file);
    const fs::path older = base / "vorn-bridge-eeeeee";
    const fs::path other = folder_of_ended_owner(base.path(), "vorn-command-");
    fs::create_directory(older);

    EXPECT_EQ(util::clear_abandoned_temp_folders(base.path(), prefix), 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(second)));
    for (const auto& kept : {*own, no_lock, piped, linked, older, other}) EXPECT_TRUE(fs::is_directory(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));

    // Its owner removing it lets go of the lock with it.
    util::remove_temp_folder(*own);
    EXPECT_FALSE(fs::exists(*own));
}

TEST(OwnedTempFolders, OwnerStateIsEndedOnlyWhenTheLockCanBeTaken) {
    vorn::testing::TempDir base;
    const auto own = util::make_owned_temp_folder(base.path(), "vorn-command-");
    ASSERT_TRUE(own);
    // The probe's own open of the lock is refused even within this process.
    EXPECT_EQ(util::folder_owner_state(*own), util::FolderOwnerState::running);
    EXPECT_EQ(util::folder_owner_state(folder_of_ended_owner(base.path(), "vorn-command-")),
              util::FolderOwnerState::ended);
    EXPECT_EQ(util::folder_owner_state(base / "missing"), util::FolderOwnerState::unknown);
    fs::create_directories(base / "dir-lock" / util::kOwnerLockName);
    EXPECT_EQ(util::folder_owner_state(base / "dir-lock"), util::FolderOwnerState::unknown);
    // A plain lock file held by someone else through flock.
    fs::create_directory(base / "held");
    touch(base / "held" / util::kOwnerLockName);
    const int held = ::open((base / "held" / util::kOwnerLockName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(util::folder_owner_state(base / "held"), util::FolderOwnerState::running);
    ::close(held);
    EXPECT_EQ(util::folder_owner_state(base / "held"), util::FolderOwnerState::ended);
    util::remove_temp_folder(*own);
}

// Run as a child by the next test, inside a PID namespace of its own: clears
// the folder it is given, as the next run of a tool there would.
TEST(OwnedTempFoldersChild, ClearsTheFolderGiven) {
    const char* base = std::getenv("VORN_TEMP_TEST_BASE");
    if (!base) GTEST_SKIP() << "only run as a child";
    std::ofstream(fs::path(base) / "cleared-by-child")
        << util::clear_abandoned_temp_folders(fs::path(base), "vorn-bridge-");
}

TEST(OwnedTempFolders, ACleanerInAnotherPidNamespaceKeepsALiveFolder) {
    if (!can_make_pid_namespaces()) GTEST_SKIP() << "needs root and unshare";
    vorn::testing::TempDir base;
    const auto live = util::make_owned_temp_folder(base.path(), "vorn-bridge-");
    ASSERT_TRUE(live);
    touch(*live / "secrets.json");
    const fs::path ended = folder_of_ended_owner(base.path(), "vorn-bridge-");

    // There this process's id names nobody, or someone else.
    ::setenv("VORN_TEMP_TEST_BASE", base.path().c_str(), 1);
    const int status = run({"unshare", "--pid", "--fork", "--mount-proc", own_program().string(),
                            "--gtest_filter=OwnedTempFoldersChild.ClearsTheFolderGiven"});
    ::unsetenv("VORN_TEMP_TEST_BASE");
    ASSERT_EQ(status, 0);

    std::ifstream cleared(base / "cleared-by-child");
    int count = -1;
    cleared >> count;
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(fs::is_regular_file(*live / "secrets.json"));
    EXPECT_FALSE(fs::exists(ended));
    util::remove_temp_folder(*live);
}

namespace {

// Reads from `fd` until `text` has come or `deadline` passed.
bool wait_for(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
    std::string seen;
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[64];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            seen.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return seen.find(text) != std::string::npos;
}

}  // namespace

TEST(EndRequest, ASecondSignalEndsASlowCleanUp) {
    for (const int second : {SIGTERM, SIGINT, SIGHUP}) {
        int report[2];
        ASSERT_EQ(::pipe2(report, O_NONBLOCK), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // A clean-up that never ends by itself.
            util::on_end_request([fd = report[1]] {
                [[maybe_unused]] auto n = ::write(fd, "cleaning", 8);
                for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            });
            [[maybe_unused]] auto n = ::write(report[1], "ready", 5);
            for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::_exit(3);
        }
        ::close(report[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ASSERT_TRUE(wait_for(report[0], "ready", deadline));
        ::kill(child, SIGTERM);
        ASSERT_TRUE(wait_for(report[0], "cleaning", deadline));
        ::kill(child, second);
        int status = 0;
        pid_t waited = 0;
        while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (waited == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(report[0]);
        EXPECT_EQ(waited, child) << "still running 10 s after a second signal " << second;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == second) << second;
    }
}
