#include "service/log.hpp"

#include "fakes/temp_dir.hpp"

#include "fakes/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <iterator>

namespace fs = std::filesystem;
using vorn::service::append_log_line_at;
using vorn::service::format_log_line;

namespace {

}  // namespace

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

TEST(LogFile, AppendsAndRotatesOnlyAboveOneMillionBytes) {
    vorn::testing::TempDir home;
    const fs::path log = home / "logs" / "launcher.log";
    const fs::path old = home / "logs" / "launcher.log.old";

    append_log_line_at(home.path(), "first", 1'700'000'000'123);
    EXPECT_EQ(vorn::testing::read_file(log), "19675 22:13:20Z first\n");

    // Exactly 1,000,000 bytes: appended to, not rotated.
    std::ofstream(log, std::ios::binary) << std::string(1'000'000, 'a');
    std::ofstream(old, std::ios::binary) << "previous";
    append_log_line_at(home.path(), "second", 0);
    EXPECT_EQ(fs::file_size(log), 1'000'000u + std::string("0 00:00:00Z second\n").size());
    EXPECT_EQ(vorn::testing::read_file(old), "previous");

    // 1,000,001 bytes: moved over the old file, and a new log starts.
    std::ofstream(log, std::ios::binary) << std::string(1'000'001, 'b');
    append_log_line_at(home.path(), "third", 0);
    EXPECT_EQ(vorn::testing::read_file(log), "0 00:00:00Z third\n");
    EXPECT_EQ(fs::file_size(old), 1'000'001u);
}

TEST(LogFile, UnwritableFolderIsSilent) {
    vorn::testing::TempDir home;
    std::ofstream(home / "logs") << "a file where the folder should be";
    append_log_line_at(home.path(), "lost", 0);  // must neither throw nor crash
    EXPECT_TRUE(fs::is_regular_file(home / "logs"));
}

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
        ASSERT_EQ(line.size(), std::string("0 00:00:00Z writer 0 ").size() + 300);
    }
    EXPECT_EQ(count, 1600);
}
