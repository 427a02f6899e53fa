/*
 * Exercises write_file_atomic and its naming helpers against real folders under a temporary
 * directory. Each test writes through the function and then checks the target's content, its
 * permission bits or symlink status, and a sorted listing of the folder, so that any temporary
 * file left beside the target would show up. The failure cases also check that the error code is
 * "io", that the message is the expected one, and that whatever already stood at the target is
 * untouched.
 */
#include "service/atomic_write.hpp"

#include "fakes/temp_dir.hpp"

#include "fakes/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using vorn::service::AtomicWriteOptions;
using vorn::service::write_file_atomic;

namespace {

// Keeps only the permission bits, including the setuid, setgid and sticky bits, and masks off the
// file type, so the result compares directly with literals such as 0640.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Every entry of a folder, to show nothing temporary was left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    // Sorted so the comparison with a vector literal does not depend on the order the directory
    // iterator yields.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicWrite, CreatesMissingParentsAndLeavesOnlyTheTarget) {
    vorn::testing::TempDir tmp;
    // Two parent levels, a and b, do not exist yet and must be created by the write.
    const fs::path target = tmp / "a" / "b" / "state.json";
    ASSERT_TRUE(write_file_atomic(target, "{}"));
    // A second write replaces an existing file, so the rename-over case is covered as well as
    // plain creation.
    ASSERT_TRUE(write_file_atomic(target, "{\"x\":1}"));
    EXPECT_EQ(vorn::testing::read_file(target), "{\"x\":1}");
    // A leftover temporary file, whose name would begin with ".state.json.", would appear in this
    // listing.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, SymbolicLinkUpdatesTheLinkedFileAndStays) {
    vorn::testing::TempDir tmp;
    fs::create_directory(tmp / "real");
    std::ofstream(tmp / "real" / "config.toml") << "old";
    // The link lives in tmp while the file it names lives in tmp/real, so the two cases differ:
    // the link must survive, and the real file must get the new content.
    fs::create_symlink(tmp / "real" / "config.toml", tmp / "config.toml");

    ASSERT_TRUE(write_file_atomic(tmp / "config.toml", "new"));
    EXPECT_TRUE(fs::is_symlink(tmp / "config.toml"));
    EXPECT_EQ(vorn::testing::read_file(tmp / "real" / "config.toml"), "new");
    // No temporary entry may remain beside the file the link points to.
    EXPECT_EQ(names_in(tmp / "real"), std::vector<std::string>{"config.toml"});
}

TEST(AtomicWrite, PermissionBits) {
    vorn::testing::TempDir tmp;
    struct Case {
        const char* name;
        std::optional<mode_t> existing;
        std::optional<mode_t> asked;
        mode_t expected;
    };
    const Case cases[] = {
        {"read-only target stays read-only", 0444, std::nullopt, 0444},
        {"existing bits are kept", 0640, std::nullopt, 0640},
        {"asked bits on a new file", std::nullopt, 0600, 0600},
        {"asked bits win over the old ones", 0644, 0600, 0600},
    };
    // With the umask cleared, any bits the function does not set itself would show up as the raw
    // creation mode instead of being masked away.
    const mode_t old_umask = ::umask(0);  // so that the process default would be visible
    for (const auto& c : cases) {
        const fs::path target = tmp / c.name;
        // chmod runs after the content is written, so the read-only 0444 case still starts out
        // holding "old".
        if (c.existing) {
            std::ofstream(target) << "old";
            ::chmod(target.c_str(), *c.existing);
        }
        // A nullopt in asked means no mode is requested, so the function has to keep the existing
        // bits.
        ASSERT_TRUE(write_file_atomic(target, "new", AtomicWriteOptions{c.asked})) << c.name;
        EXPECT_EQ(vorn::testing::read_file(target), "new") << c.name;
        EXPECT_EQ(mode_of(target), c.expected) << c.name;
    }
    ::umask(old_umask);
}

TEST(AtomicWrite, FailureKeepsTheTargetAndRemovesTheTemporaryFile) {
    vorn::testing::TempDir tmp;
    // A folder with content cannot be replaced by a file.
    fs::create_directories(tmp / "config.toml" / "inside");
    // Renaming a file over a folder that still has content fails, so this forces the failure after
    // the temporary file was made.
    auto result = write_file_atomic(tmp / "config.toml", "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "io");
    EXPECT_TRUE(result.error().message.starts_with("读写文件失败：")) << result.error().message;
    // Only the folder remains, which shows the temporary file was removed on failure.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"config.toml"});
    EXPECT_TRUE(fs::is_directory(tmp / "config.toml" / "inside"));

    // A parent that is a file cannot be created.
    std::ofstream(tmp / "plain") << "x";
    // The parent path plain is a regular file, so the missing parents cannot be created.
    auto blocked = write_file_atomic(tmp / "plain" / "state.json", "{}");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, "io");

    // The root has no file name, so this fails with the whole fixed error compared, not just the
    // shared prefix.
    auto root = write_file_atomic("/", "x");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), (vorn::AppError{"io", "路径无效。"}));
}

TEST(AtomicWrite, TemporaryNameAndRandomHex) {
    // The prefix is a dot, the target's file name, then a dot.
    EXPECT_EQ(vorn::service::temp_name_prefix("/x/state.json"), ".state.json.");
    // A file name the prefix cannot use falls back to the word file.
    EXPECT_EQ(vorn::service::temp_name_prefix(fs::path("/x/\xff\xfe.toml")), ".file.");
    // random_hex(n) must give 2n lowercase hex characters, so 6 gives 12 and 3 gives 6.
    for (std::size_t n : {6u, 3u}) {
        const std::string hex = vorn::service::random_hex(n);
        EXPECT_EQ(hex.size(), 2 * n);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    EXPECT_NE(vorn::service::random_hex(6), vorn::service::random_hex(6));
}
