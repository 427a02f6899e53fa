// Guarded writes of config.toml and saves of state.json killed at random
// moments: a process of this test program writes round after round and is
// killed with SIGKILL, again and again. Afterwards the targets are whole,
// every backup folder that counts is complete, and the next write leaves no
// temporary file or half-built folder of the killed ones behind.
#include "codex_config/guarded_write.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/test_process.hpp"
#include "service/atomic_write.hpp"
#include "service/launcher_state.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::codex_config {
namespace {
namespace fs = std::filesystem;

constexpr int kKills = 60;
constexpr const char* kRoleVariable = "VORN_INTERRUPTED_WRITER";  // the homes folder in the writing process
const std::string kTexts[] = {"model = \"gpt-5\"\n", "model = \"gpt-5.1\"\nmodel_reasoning_effort = \"high\"\n"};

service::LauncherPaths paths_in(const fs::path& homes) {
    return {homes / "app", homes / "codex", homes / "claude", true};
}

// One round: config.toml to the other text (with a backup of the current
// one) and a state save. Fails the test process when a write fails.
void write_round(const service::LauncherPaths& paths, int round) {
    const fs::path config = paths.codex_home / "config.toml";
    auto read = read_config_text(config);
    if (!read) std::_Exit(3);
    const std::string& next = kTexts[static_cast<std::size_t>(round % 2)];
    if (read->text != next && !guarded_write_config(paths, *read, next, "kill loop")) std::_Exit(4);
    service::LauncherState state;
    state.seen_announcements.push_back("round " + std::to_string(round));
    service::save_state(paths.app_home, state);
}

// The writing process: reports each finished round with one byte until killed.
[[noreturn]] void run_writer(const fs::path& homes) {
    const auto paths = paths_in(homes);
    for (int round = 0;; ++round) {
        write_round(paths, round);
        if (::write(testing::kTestProcessReportFd, "r", 1) != 1) std::_Exit(5);
    }
}

// Temporary names anywhere below `folder`.
std::vector<std::string> temporaries_below(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (service::is_temporary_name(it->path().filename().string())) found.push_back(it->path().string());
    }
    return found;
}

// Backup folders that pruning counts, and which of them lack a file.
std::vector<std::string> incomplete_backups(const fs::path& backups, std::size_t& counted) {
    std::vector<std::string> incomplete;
    counted = 0;
    std::error_code ec;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_directory() || service::is_temporary_name(name)) continue;
        ++counted;
        if (!fs::is_regular_file(it->path() / "config.toml") || !fs::is_regular_file(it->path() / "meta.json")) {
            incomplete.push_back(name);
        }
    }
    return incomplete;
}

TEST(InterruptedWrites, KillsLeaveWholeTargetsCompleteBackupsAndNothingAfterTheNextWrite) {
    if (auto role = testing::test_process_role(kRoleVariable)) run_writer(*role);

    testing::TempDir homes;
    const auto paths = paths_in(homes.path());
    testing::write_file(paths.codex_home / "config.toml", kTexts[0]);
    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> wait_micros(0, 20'000);
    int killed_mid_run = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t writer = testing::start_test_process(
            "InterruptedWrites.KillsLeaveWholeTargetsCompleteBackupsAndNothingAfterTheNextWrite", kRoleVariable,
            homes.path().string(), out[1]);
        ::close(out[1]);
        ASSERT_GT(writer, 0);
        char first = 0;
        const bool started = ::read(out[0], &first, 1) == 1;  // one whole round first, then a random moment
        std::this_thread::sleep_for(std::chrono::microseconds(wait_micros(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ::close(out[0]);
        ASSERT_TRUE(started) << "the writer ended before its first round, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed a write, status " << status << " (seed " << seed << ")";
        ++killed_mid_run;
    }
    EXPECT_EQ(killed_mid_run, kKills);

    // The targets are whole.
    const std::string config = testing::read_file(paths.codex_home / "config.toml");
    EXPECT_TRUE(config == kTexts[0] || config == kTexts[1]) << config;
    EXPECT_TRUE(service::parse_launcher_state(testing::read_file(paths.app_home / "state.json")).has_value());

    // Every backup that counts is complete, whatever the kills left.
    std::size_t counted = 0;
    EXPECT_EQ(incomplete_backups(paths.app_home / "backups", counted), std::vector<std::string>{})
        << "seed " << seed;

    // The next write takes away what the killed ones left.
    write_round(paths, 1);
    write_round(paths, 2);
    EXPECT_EQ(temporaries_below(homes.path()), std::vector<std::string>{}) << "seed " << seed;
    EXPECT_EQ(incomplete_backups(paths.app_home / "backups", counted), std::vector<std::string>{});
    EXPECT_LE(counted, kKeptBackups);
}

// A temporary file that a live writer holds is never taken, however old.
TEST(InterruptedWrites, ALiveWritersTemporaryFileStays) {
    testing::TempDir dir;
    const fs::path live = dir / ".config.toml.0123456789ab.tmp";
    const fs::path dead = dir / ".config.toml.ba9876543210.tmp";
    const fs::path other = dir / ".config.toml.0123456789ab.tmp.keep";
    const fs::path foreign = dir / ".settings.json.0123456789ab.tmp";
    for (const auto& p : {live, dead, other, foreign}) testing::write_file(p, "partial");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(service::write_file_atomic(dir / "config.toml", "new"));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(other));    // not the exact pattern
    EXPECT_TRUE(fs::exists(foreign));  // another target's
    ::close(held);
    ASSERT_TRUE(service::write_file_atomic(dir / "config.toml", "newer"));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(testing::read_file(dir / "config.toml"), "newer");
}

}  // namespace
}  // namespace vorn::codex_config
