/*
 * Checks read_file_bytes, and three readers built on it, against entries that are not ordinary
 * readable files: a pipe with no writer, a link to /dev/zero, a folder, and a sparse file one byte
 * over kMaxFileReadBytes. Each case is planted by a callback from the shared kStrangeFiles table.
 * The test then expects the read to fail with code "io" and the case's message, and expects
 * is_file_too_large to pick out only the size case. The last test runs the Codex status, launcher
 * state and AppX manifest readers over the same entries and compares a sized listing from before
 * and after, to show nothing on disk changed.
 */
#include "service/file_read.hpp"

#include "appx/manifest.hpp"
#include "codex_config/status.hpp"
#include "service/launcher_state.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

namespace vorn::service {
namespace {
namespace fs = std::filesystem;

// Every entry below a folder with its size, so a test can tell nothing changed.
std::set<std::pair<std::string, std::uintmax_t>> listing(const fs::path& root) {
    // Uses the error_code overloads, so an odd entry such as a pipe or a dangling link cannot
    // throw in the middle of the walk.
    std::set<std::pair<std::string, std::uintmax_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::error_code ec;
        // A size is taken only for regular files that are not links, so the link to /dev/zero is
        // never sized. Every other entry counts as 0.
        const auto size = e.is_regular_file(ec) && !e.is_symlink(ec) ? e.file_size(ec) : 0;
        out.emplace(e.path().string(), size);
    }
    return out;
}

// One planted case. An empty message means only the code is checked, because a folder fails with
// the system's own text.
struct Strange {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::string_view message;  // empty: the system's own description
};

const Strange kStrangeFiles[] = {
    {"a pipe with no writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     kNotRegularFileMessage},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, kNotRegularFileMessage},
    {"a folder", [](const fs::path& p) { fs::create_directory(p); }, ""},
    {"a sparse file past the bound",
     [](const fs::path& p) {
         // resize_file extends the file without writing data, so it sits one byte past the bound
         // while taking little disk space.
         vorn::testing::write_file(p, "");
         fs::resize_file(p, kMaxFileReadBytes + 1);
     },
     kFileTooLargeMessage},
};

TEST(ReadFileBytes, StrangeFilesFailAtOnceWithoutBeingRead) {
    for (const auto& c : kStrangeFiles) {
        vorn::testing::TempDir dir;
        c.plant(dir / "f");
        // No bound is passed, so the default bound, kMaxFileReadBytes, applies.
        auto read = read_file_bytes(dir / "f");
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error().code, "io") << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(read.error().message, c.message) << c.what;
        }
        // Must be true for the sparse file only, and false for the pipe, the link and the folder.
        EXPECT_EQ(is_file_too_large(read.error()), c.message == kFileTooLargeMessage) << c.what;
    }
}

TEST(ReadFileBytes, BoundCountsTheBytesReadAndMissingIsNone) {
    vorn::testing::TempDir dir;
    vorn::testing::write_file(dir / "f", "12345");
    // The bound is inclusive: a 5-byte file passes with a bound of 5 and is too large with a bound
    // of 4.
    EXPECT_EQ(read_file_bytes(dir / "f", 5).value(), std::optional<std::string>("12345"));
    EXPECT_TRUE(is_file_too_large(read_file_bytes(dir / "f", 4).error()));
    fs::create_symlink(dir / "f", dir / "link");
    // A link to a regular file is followed and read, unlike the link to /dev/zero, which fails as
    // not regular.
    EXPECT_EQ(read_file_bytes(dir / "link").value(), std::optional<std::string>("12345"));
    // A missing file, and a path under a missing folder, both give an empty optional rather than
    // an error.
    EXPECT_EQ(read_file_bytes(dir / "none").value(), std::nullopt);
    EXPECT_EQ(read_file_bytes(dir / "none" / "deeper").value(), std::nullopt);
}

TEST(ReadFileBytes, EveryReaderGivesItsOwnOutcomeForStrangeFiles) {
    for (const auto& c : kStrangeFiles) {
        vorn::testing::TempDir dir;
        fs::create_directories(dir / "codex");
        fs::create_directories(dir / "app");
        fs::create_directories(dir / "pkg");
        // Each reader gets the strange entry under the file name it looks for, in a folder of its
        // own.
        c.plant(dir / "codex" / "config.toml");
        c.plant(dir / "app" / "state.json");
        c.plant(dir / "pkg" / "AppxManifest.xml");
        const auto before = listing(dir.path());

        const auto status = codex_config::read_codex_status(dir / "codex");
        EXPECT_TRUE(status.error.has_value()) << c.what;
        // A state file that cannot be read yields the default-constructed LauncherState.
        EXPECT_EQ(load_state(dir / "app"), LauncherState{}) << c.what;
        EXPECT_EQ(appx::read_appx_manifest(dir / "pkg"), std::nullopt) << c.what;

        // Names and sizes must match, so no reader created, grew or removed anything.
        EXPECT_EQ(listing(dir.path()), before) << "nothing changed on disk: " << c.what;
    }
}

}  // namespace
}  // namespace vorn::service
