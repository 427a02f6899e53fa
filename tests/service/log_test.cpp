/*
 * Exercises the launcher log. format_log_line turns a time and a message into one line, and
 * append_log_line_at appends that line to logs/launcher.log under a home folder. When the file has
 * grown past a byte threshold, append_log_line_at first moves it to launcher.log.old. The rotation
 * tests prefill several logs near a threshold, let threads or child copies of this test binary
 * write to them together, and count every line across both files with tally_round. Child processes
 * find their role through an environment variable and coordinate through marker files in their
 * working folder.
 */
#include "service/log.hpp"

#include "service/file_lock.hpp"

#include "service/known_folders.hpp"

#include "fakes/temp_dir.hpp"

#include "fakes/files.hpp"

#ifdef _WIN32
#include "windows/codex_processes.hpp"
#include <windows.h>
#else
#include "linux/codex_processes.hpp"
#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vorn::service::append_log_line_at;
using vorn::service::format_log_line;

namespace {

// The rotation tests run rounds. In each, every writer appends to a few logs
// in turn, each log starting a little below the rotation threshold so that
// it overflows while every writer is busy. All the writers together add less
// than the threshold: a sound log rotates exactly once, and its two files
// hold every line; a second rotation would replace the old file and drop
// what it held.
constexpr int kLogsPerRound = 4;
// Each prefilled log holds 100 lines of 100 bytes, 10,000 bytes in all, so the threshold of 10,400
// leaves room for only a few lines before the log overflows.
constexpr int kPrefillLines = 100;  // of 100 bytes
constexpr std::uintmax_t kRotateAbove = kPrefillLines * 100 + 400;
// A line is 24 bytes at most, as in "0 00:00:00Z thread 15 5\n". Sixteen writers add 16 × 6 × 24 =
// 2,304 bytes per log. That is more than the 400 bytes of room, so each log overflows mid-round,
// yet far below 10,400, so the fresh log cannot overflow again.
constexpr int kLinesPerWriter = 6;  // per log, of 24 bytes; at most 16 writers

// Builds "prefill k " padded with x to 99 characters plus a newline: exactly 100 bytes, and
// distinct for each k.
std::string prefill_line(int k) {
    std::string line = "prefill " + std::to_string(k) + " ";
    line.resize(99, 'x');
    return line + '\n';
}

fs::path round_log_home(const fs::path& round, int log) { return round / ("log-" + std::to_string(log)); }

// Gives each of the four logs its own home folder, so each log and its .old file are counted
// apart.
void prepare_round(const fs::path& round) {
    for (int log = 0; log < kLogsPerRound; ++log) {
        const fs::path home = round_log_home(round, log);
        fs::create_directories(home / "logs");
        std::ofstream out(home / "logs" / "launcher.log", std::ios::binary);
        for (int k = 0; k < kPrefillLines; ++k) out << prefill_line(k);
    }
}

std::string writer_message(const std::string& writer, int i) { return writer + " " + std::to_string(i); }

// Interleaves the logs line by line, so every writer is busy on every log when that log crosses
// the threshold. Time 0 makes each written line predictable for tally_round.
void write_round(const fs::path& round, const std::string& writer) {
    for (int i = 0; i < kLinesPerWriter; ++i) {
        for (int log = 0; log < kLogsPerRound; ++log) {
            append_log_line_at(round_log_home(round, log), writer_message(writer, i), 0, kRotateAbove);
        }
    }
}

// What the logs' two files hold against what was written: lines missing,
// lines found more than once, lines nobody wrote, and how many logs rotated.
struct Tally {
    int lost = 0;
    int repeated = 0;
    int strangers = 0;
    int rotated = 0;

    void add(const Tally& other) {
        lost += other.lost;
        repeated += other.repeated;
        strangers += other.strangers;
        rotated += other.rotated;
    }
};

// Builds every line that should exist, then counts each log's two files together. A line found in
// neither file is lost, extra copies count as repeated, and anything left after removing expected
// lines is a stranger. Writer names differ, so expected lines are unique and erasing after the
// first match is exact.
Tally tally_round(const fs::path& round, const std::vector<std::string>& writers) {
    std::vector<std::string> expected;
    for (int k = 0; k < kPrefillLines; ++k) expected.push_back(prefill_line(k));
    for (const auto& writer : writers) {
        for (int i = 0; i < kLinesPerWriter; ++i) expected.push_back(format_log_line(0, writer_message(writer, i)));
    }
    Tally t;
    for (int log = 0; log < kLogsPerRound; ++log) {
        const fs::path logs = round_log_home(round, log) / "logs";
        // A log has rotated exactly when its .old file exists.
        t.rotated += fs::exists(logs / "launcher.log.old") ? 1 : 0;
        std::map<std::string, int> seen;
        for (const char* name : {"launcher.log.old", "launcher.log"}) {
            std::istringstream lines(vorn::testing::read_file(logs / name));
            // getline strips the newline, so it is put back to match the form format_log_line
            // returns.
            for (std::string line; std::getline(lines, line);) ++seen[line + '\n'];
        }
        for (const auto& line : expected) {
            const auto found = seen.find(line);
            if (found == seen.end()) {
                ++t.lost;
                continue;
            }
            t.repeated += found->second - 1;
            seen.erase(found);
        }
        for (const auto& [line, count] : seen) t.strangers += count;
    }
    return t;
}

}  // namespace

// Each line starts with whole days since 1970 and the UTC time of day. For 1,700,000,000 s, 19,675
// days account for 1,699,920,000 s, leaving 80,000 s, which is 22:13:20. Negative times clamp to
// zero, each newline becomes a space, and carriage returns are kept.
TEST(LogLine, Format) {
    struct Case {
        std::int64_t seconds;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {1'700'000'000, "启动", "19675 22:13:20Z 启动\n"},
        {1'700'006'400, "midnight", "19676 00:00:00Z midnight\n"},  // day already advanced
        {86'399, "x", "0 23:59:59Z x\n"},
        {-5, "before 1970", "0 00:00:00Z before 1970\n"},
        {0, "a\nb", "0 00:00:00Z a b\n"},
        {0, "a\r\nb\n", "0 00:00:00Z a\r b \n"},  // carriage returns stay
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(c.seconds, c.message), c.line) << c.message;
}

// The default threshold rotates only when the file is strictly above 1,000,000 bytes. The time
// argument here is in milliseconds: 1,700,000,000,123 gives the same line as 1,700,000,000 s does
// in format_log_line.
TEST(LogFile, AppendsAndRotatesOnlyAboveOneMillionBytes) {
    vorn::testing::TempDir home;
    const fs::path log = home / "logs" / "launcher.log";
    const fs::path old = home / "logs" / "launcher.log.old";

    append_log_line_at(home.path(), "first", 1'700'000'000'123);
    EXPECT_EQ(vorn::testing::read_file(log), "19675 22:13:20Z first\n");

    // Exactly 1,000,000 bytes: appended to, not rotated.
    std::ofstream(log, std::ios::binary) << std::string(1'000'000, 'a');
    // A pre-existing old file shows that an append without rotation leaves it alone.
    std::ofstream(old, std::ios::binary) << "previous";
    append_log_line_at(home.path(), "second", 0);
    EXPECT_EQ(fs::file_size(log), 1'000'000u + std::string("0 00:00:00Z second\n").size());
    EXPECT_EQ(vorn::testing::read_file(old), "previous");

    // 1,000,001 bytes: moved over the old file, and a new log starts.
    std::ofstream(log, std::ios::binary) << std::string(1'000'001, 'b');
    // Rotation replaces the old file, so "previous" is gone and the 1,000,001 bytes move there
    // whole.
    append_log_line_at(home.path(), "third", 0);
    EXPECT_EQ(vorn::testing::read_file(log), "0 00:00:00Z third\n");
    EXPECT_EQ(fs::file_size(old), 1'000'001u);
}

TEST(LogFile, UnwritableFolderIsSilent) {
    vorn::testing::TempDir home;
    // A file named logs blocks the folder. The append must fail quietly and leave that file in
    // place.
    std::ofstream(home / "logs") << "a file where the folder should be";
    append_log_line_at(home.path(), "lost", 0);  // must neither throw nor crash
    EXPECT_TRUE(fs::is_regular_file(home / "logs"));
}

// Eight threads write 200 lines each. Every one of the 1,600 lines must come out whole, with no
// bytes of another line inside it.
TEST(LogFile, ConcurrentWritersNeverSplitALine) {
    vorn::testing::TempDir home;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            const std::string message = "writer " + std::to_string(t) + " " + std::string(300, 'x');
            for (int i = 0; i < 200; ++i) append_log_line_at(home.path(), message, 0);
        });
    }
    for (auto& w : writers) w.join();
    std::istringstream lines(vorn::testing::read_file(home / "logs" / "launcher.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(line.starts_with("0 00:00:00Z writer ")) << line.substr(0, 40);
        // Each line is 321 bytes without its newline: the 21-byte prefix, including the writer
        // digit and a space, plus 300 x.
        ASSERT_EQ(line.size(), std::string("0 00:00:00Z writer 0 ").size() + 300);
    }
    EXPECT_EQ(count, 1600);
}

// Runs 25 rounds of 16 threads on four logs to make races likely. Across the 100 logs, no line may
// be lost, duplicated or invented, and every log must rotate exactly once.
TEST(LogFile, ConcurrentWritersRotateOnceAndLoseNoLine) {
    constexpr int kRounds = 25;
    constexpr int kWriters = 16;
    std::vector<std::string> names;
    for (int t = 0; t < kWriters; ++t) names.push_back("thread " + std::to_string(t));
    Tally total;
    for (int round = 0; round < kRounds; ++round) {
        vorn::testing::TempDir folder;
        prepare_round(folder.path());
        std::latch start(kWriters);
        std::vector<std::thread> writers;
        for (const auto& name : names) {
            writers.emplace_back([&, name] {
                start.arrive_and_wait();  // all together, so that they meet each overflow at once
                write_round(folder.path(), name);
            });
        }
        for (auto& w : writers) w.join();
        total.add(tally_round(folder.path(), names));
    }
    EXPECT_EQ(total.lost, 0) << "of " << kRounds * kLogsPerRound * (kPrefillLines + kWriters * kLinesPerWriter)
                             << " lines";
    EXPECT_EQ(total.repeated, 0);
    EXPECT_EQ(total.strangers, 0);
    EXPECT_EQ(total.rotated, kRounds * kLogsPerRound);
}

namespace {

// 50 rounds, each with four logs, are shared by eight child processes.
constexpr int kProcessRounds = 50;
constexpr int kProcesses = 8;

fs::path process_round(const fs::path& root, int round) { return root / ("round-" + std::to_string(round)); }

std::string process_writer_name(int k) { return "process " + std::to_string(k); }

// Returns the path of this test binary, so children can be started with a filter that runs a
// single child test. On Linux, an unreadable link yields an empty path instead of throwing.
fs::path own_program() {
#ifdef _WIN32
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self);
#else
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
#endif
}

// A null value removes the variable. Children see whatever is set at the moment they are spawned.
void set_process_env(const char* name, const char* value) {
#ifdef _WIN32
    ::SetEnvironmentVariableA(name, value);
#else
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

}  // namespace

// Run as a child by the next test, one of several processes: for each round
// its parent prepared in the current folder, it waits until every writer has
// arrived, then writes its lines. The wait spins so that the writers start
// within microseconds of each other; it gives up only if a writer never comes.
TEST(LogFileChild, WritesEachRound) {
    // process_environment returns a lookup. A missing variable means this is an ordinary run, so
    // the test skips.
    const auto writer = vorn::service::process_environment()("VORN_LOG_TEST_WRITER");
    if (!writer) GTEST_SKIP() << "only run as a child";
    const fs::path root = fs::current_path();
    // A single deadline covers all rounds, not each round.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < kProcessRounds; ++round) {
        const fs::path folder = process_round(root, round);
        // Marks this writer's arrival, then checks markers 0 to 7 in order, advancing only when
        // the next one exists. No writer starts a round until all eight markers are present.
        std::ofstream(folder / ("arrived-" + *writer)).close();
        int arrived = 0;
        while (arrived < kProcesses && std::chrono::steady_clock::now() < give_up) {
            if (fs::exists(folder / ("arrived-" + std::to_string(arrived)))) {
                ++arrived;
            } else {
                std::this_thread::yield();
            }
        }
        ASSERT_EQ(arrived, kProcesses) << "round " << round << ": the other writers did not come";
        write_round(folder, process_writer_name(std::stoi(*writer)));
    }
}

TEST(LogFile, WritersInSeveralProcessesRotateOnceAndLoseNoLine) {
    vorn::testing::TempDir root;
    // All 50 rounds are prepared up front, because children start writing as soon as all of them
    // arrive.
    for (int round = 0; round < kProcessRounds; ++round) prepare_round(process_round(root.path(), round));

#ifdef _WIN32
    const auto platform = vorn::platform::win::make_codex_platform();
#else
    const auto platform = vorn::platform::make_codex_platform();
#endif
    std::vector<std::unique_ptr<vorn::codex_app::ChildProcess>> children;
    std::vector<std::string> names;
    for (int k = 0; k < kProcesses; ++k) {
        // Set just before each spawn so that each child gets its own index. It is cleared after
        // the loop, leaving this process's environment without it.
        set_process_env("VORN_LOG_TEST_WRITER", std::to_string(k).c_str());
        vorn::codex_app::SpawnRequest request;
        request.program = own_program();
        request.args = {"--gtest_filter=LogFileChild.WritesEachRound"};
        request.working_dir = root.path();
        auto child = platform->spawn(request);
        ASSERT_TRUE(child.has_value()) << child.error().kind;
        children.push_back(std::move(*child));
        names.push_back(process_writer_name(k));
    }
    set_process_env("VORN_LOG_TEST_WRITER", nullptr);

    for (auto& child : children) {
        int code = -1;
        auto state = vorn::codex_app::ChildProcess::State::running;
        // Polls every 10 ms for up to 12,000 tries, about two minutes per child, and kills a child
        // still running after that. Each child must have exited with code 0.
        for (int i = 0; i < 12'000 && state == vorn::codex_app::ChildProcess::State::running; ++i) {
            state = child->poll(code);
            if (state == vorn::codex_app::ChildProcess::State::running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (state == vorn::codex_app::ChildProcess::State::running) child->kill();
        EXPECT_EQ(state, vorn::codex_app::ChildProcess::State::exited);
        EXPECT_EQ(code, 0) << "a writer failed";
    }

    // Counts against the names the children derive from their indices, so the children's lines
    // match those tally_round expects.
    Tally total;
    for (int round = 0; round < kProcessRounds; ++round) {
        total.add(tally_round(process_round(root.path(), round), names));
    }
    EXPECT_EQ(total.lost, 0) << "of "
                             << kProcessRounds * kLogsPerRound * (kPrefillLines + kProcesses * kLinesPerWriter)
                             << " lines";
    EXPECT_EQ(total.repeated, 0);
    EXPECT_EQ(total.strangers, 0);
    EXPECT_EQ(total.rotated, kProcessRounds * kLogsPerRound);
}

namespace {

// Prefills the log of `home` just above a small threshold and returns what
// it holds.
constexpr std::uintmax_t kSmallRotateAbove = 1000;

// With 100-byte lines and a limit of 1,000, the loop stops after 11 lines, 1,100 bytes, so the log
// is already over the threshold.
std::string prefill_above_small_threshold(const fs::path& home) {
    fs::create_directories(home / "logs");
    std::string text;
    for (int k = 0; text.size() <= kSmallRotateAbove; ++k) text += prefill_line(k);
    std::ofstream(home / "logs" / "launcher.log", std::ios::binary) << text;
    return text;
}

}  // namespace

// Run as a child by the next test: holds the log's lock until told to let go
// (the file "release" appears), giving up after 30 s.
TEST(LogFileChild, HoldsTheLock) {
    const auto holder = vorn::service::process_environment()("VORN_LOG_TEST_HOLDER");
    if (!holder) GTEST_SKIP() << "only run as a child";
    const fs::path logs = fs::current_path() / "logs";
    // The lock file sits beside the log, under logs in the working folder the parent chose.
    // Creating held tells the parent the lock is taken; the child then waits for release and
    // returns.
    const auto held = vorn::service::FileLock::acquire(logs / "launcher.log.lock");
    ASSERT_TRUE(held.held());
    std::ofstream(fs::current_path() / "held").close();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(fs::current_path() / "release") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// While another process holds launcher.log.lock, each of 50 appends finds the log above 1,000
// bytes. Each must append at once without rotating, and none may take 2 s. After release, the next
// append rotates, moving everything written so far into launcher.log.old.
TEST(LogFile, ALockHeldByAnotherProcessDelaysNoLineAndLosesNone) {
    vorn::testing::TempDir home;
    const std::string prefill = prefill_above_small_threshold(home.path());

#ifdef _WIN32
    const auto platform = vorn::platform::win::make_codex_platform();
#else
    const auto platform = vorn::platform::make_codex_platform();
#endif
    set_process_env("VORN_LOG_TEST_HOLDER", "1");
    vorn::codex_app::SpawnRequest request;
    request.program = own_program();
    request.args = {"--gtest_filter=LogFileChild.HoldsTheLock"};
    request.working_dir = home.path();
    auto child = platform->spawn(request);
    // Cleared right after the spawn, since the child already has its own copy.
    set_process_env("VORN_LOG_TEST_HOLDER", nullptr);
    ASSERT_TRUE(child.has_value()) << child.error().kind;
    // Waits up to 3,000 × 10 ms, 30 s in all, for the held marker.
    for (int i = 0; i < 3000 && !fs::exists(home / "held"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(home / "held")) << "the holder did not take the lock";

    // Every line finds the log full and wants to rotate it.
    std::string expected = prefill;
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        append_log_line_at(home.path(), "while held " + std::to_string(i), 0, kSmallRotateAbove);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        expected += format_log_line(0, "while held " + std::to_string(i));
    }
    std::ofstream(home / "release").close();
    int code = -1;
    auto state = vorn::codex_app::ChildProcess::State::running;
    for (int i = 0; i < 3000 && state == vorn::codex_app::ChildProcess::State::running; ++i) {
        state = (*child)->poll(code);
        if (state == vorn::codex_app::ChildProcess::State::running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (state == vorn::codex_app::ChildProcess::State::running) (*child)->kill();
    EXPECT_EQ(code, 0);

    EXPECT_LT(slowest, std::chrono::seconds(2)) << "a line waited for the lock";
    EXPECT_EQ(vorn::testing::read_file(home / "logs" / "launcher.log"), expected);
    EXPECT_FALSE(fs::exists(home / "logs" / "launcher.log.old"));

    // Once let go, the next line rotates.
    append_log_line_at(home.path(), "after", 0, kSmallRotateAbove);
    EXPECT_EQ(vorn::testing::read_file(home / "logs" / "launcher.log.old"), expected);
    EXPECT_EQ(vorn::testing::read_file(home / "logs" / "launcher.log"), format_log_line(0, "after"));
}

// When the lock path is a folder, or a symbolic link outside Windows, the lock can never be taken.
// Eight threads then append to logs whose 10,000 bytes already exceed the threshold of 9,999.
// Rotation must not happen at all, and every line must survive.
TEST(LogFile, ALockThatCannotBeHadStopsRotationAndLosesNoLine) {
    struct Case {
        const char* name;
        // Puts something at the lock path. elsewhere holds a link's target outside the round
        // folder.
        void (*occupy)(const fs::path& lock, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
#ifndef _WIN32
        {"a link", [](const fs::path& lock, const fs::path& elsewhere) {
             std::ofstream(elsewhere / "target.lock").close();
             fs::create_symlink(elsewhere / "target.lock", lock);
         }},
#endif
    };
    for (const auto& c : cases) {
        // Writers together, all meeting a full log; before, each rotated it
        // unlocked and a second move replaced the first one's old file.
        vorn::testing::TempDir round;
        vorn::testing::TempDir elsewhere;
        prepare_round(round.path());
        for (int log = 0; log < kLogsPerRound; ++log) {
            c.occupy(round_log_home(round.path(), log) / "logs" / "launcher.log.lock", elsewhere.path());
        }
        std::vector<std::string> names;
        for (int t = 0; t < 8; ++t) names.push_back("thread " + std::to_string(t));
        std::latch start(static_cast<std::ptrdiff_t>(names.size()));
        std::vector<std::thread> writers;
        for (const auto& name : names) {
            writers.emplace_back([&, name] {
                start.arrive_and_wait();
                for (int i = 0; i < kLinesPerWriter; ++i) {
                    for (int log = 0; log < kLogsPerRound; ++log) {
                        append_log_line_at(round_log_home(round.path(), log), writer_message(name, i), 0,
                                           kPrefillLines * 100 - 1);
                    }
                }
            });
        }
        for (auto& w : writers) w.join();
        // Only lost, repeated and rotated are checked. rotated must be 0, because no log may move
        // to .old without the lock.
        const Tally t = tally_round(round.path(), names);
        EXPECT_EQ(t.lost, 0) << c.name;
        EXPECT_EQ(t.repeated, 0) << c.name;
        EXPECT_EQ(t.rotated, 0) << c.name;
    }
}
