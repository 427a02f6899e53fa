#include "shell/staging.hpp"

#include "fakes/fake_links.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace vorn;
using namespace vorn::shell;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kNow = 1'800'000'000 * kSecond;

// Sets the entry's own modification time (a link's, not its target's).
void set_mtime(const fs::path& path, std::int64_t unix_nanos) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = unix_nanos / kSecond;
    times[0].tv_nsec = times[1].tv_nsec = unix_nanos % kSecond;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StagingCleanUp, ADayIsTheBoundaryAndTheFutureIsKept) {
    struct Case {
        std::int64_t age_nanos;
        bool expired;
    } cases[] = {
        {86'400 * kSecond, false},  // exactly a day stays
        {86'400 * kSecond + kSecond / 2, true},
        {86'400 * kSecond + 1, true},
        {0, false},
        {-kSecond, false},  // modified in the future
    };
    for (const auto& c : cases) {
        EXPECT_EQ(staging_entry_expired(kNow - c.age_nanos, kNow), c.expired) << c.age_nanos;
    }
}

TEST(StagingCleanUp, DeletesOldFilesAndFoldersAndKeepsNewOnes) {
    vorn::testing::TempDir tmp;
    fs::path staging = tmp / "install-staging.noindex";
    vorn::testing::write_file(staging / "old.zip", "x");
    vorn::testing::write_file(staging / "old-dir/inner/file", "x");
    vorn::testing::write_file(staging / "day.zip", "x");
    vorn::testing::write_file(staging / "new.zip", "x");
    vorn::testing::write_file(staging / "future.zip", "x");
    set_mtime(staging / "old.zip", kNow - 86'400 * kSecond - kSecond / 2);
    set_mtime(staging / "old-dir", kNow - 90'000 * kSecond);
    set_mtime(staging / "day.zip", kNow - 86'400 * kSecond);
    set_mtime(staging / "new.zip", kNow - 10 * kSecond);
    set_mtime(staging / "future.zip", kNow + 100 * kSecond);

    clean_install_staging(staging, kNow);

    EXPECT_FALSE(fs::exists(staging / "old.zip"));
    EXPECT_FALSE(fs::exists(staging / "old-dir"));
    EXPECT_TRUE(fs::exists(staging / "day.zip"));
    EXPECT_TRUE(fs::exists(staging / "new.zip"));
    EXPECT_TRUE(fs::exists(staging / "future.zip"));
}

TEST(StagingCleanUp, AnOldLinkToAFolderIsRemovedWithoutTouchingItsTarget) {
    vorn::testing::TempDir tmp;
    fs::path staging = tmp / "install-staging.noindex";
    fs::path precious = tmp / "user-data";
    vorn::testing::write_file(precious / "keep.txt", "mine");
    fs::create_directories(staging);
    fs::create_directory_symlink(precious, staging / "link-to-data");
    fs::create_symlink(tmp / "gone", staging / "dangling");
    set_mtime(precious, kNow - 200'000 * kSecond);
    set_mtime(staging / "link-to-data", kNow - 200'000 * kSecond);
    set_mtime(staging / "dangling", kNow - 200'000 * kSecond);

    clean_install_staging(staging, kNow);

    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "link-to-data")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "dangling")));
    EXPECT_EQ(vorn::testing::read_file(precious / "keep.txt"), "mine");
}

// The staging folder itself is a link (a junction on Windows): every start would
// otherwise delete the old entries of whatever it points at. The link goes as a
// link and nothing else is touched; a folder reported as a link that cannot be
// removed as one (as under Wine) is left whole.
TEST(StagingCleanUp, AStagingFolderThatIsALinkNeverLosesItsTargetsEntries) {
    struct Case {
        const char* name;
        bool real_link;
    } cases[] = {{"a real link", true}, {"a folder reported as a link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::testing::TempDir tmp;
        vorn::testing::FakeLinks links;
        const fs::path staging = tmp / "install-staging.noindex";
        const fs::path target = c.real_link ? tmp / "user-data" : staging;
        vorn::testing::write_file(target / "old.txt", "mine");
        vorn::testing::write_file(target / "old-dir" / "inner.txt", "mine");
        set_mtime(target / "old.txt", kNow - 200'000 * kSecond);
        set_mtime(target / "old-dir", kNow - 200'000 * kSecond);
        if (c.real_link) {
            fs::create_directory_symlink(target, staging);
        } else {
            links.add(staging);
        }

        clean_install_staging(staging, kNow);

        EXPECT_EQ(vorn::testing::read_file(target / "old.txt"), "mine");
        EXPECT_EQ(vorn::testing::read_file(target / "old-dir" / "inner.txt"), "mine");
        if (c.real_link) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
        }
    }
}

// Nothing to clean is no error and makes nothing: no folder appears, and a
// file standing where the folder belongs is left as it is, however old.
TEST(StagingCleanUp, AMissingFolderIsSkipped) {
    vorn::testing::TempDir tmp;
    EXPECT_NO_THROW(clean_install_staging(tmp / "absent", kNow));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "absent")));

    vorn::testing::write_file(tmp / "a-file", "mine");
    set_mtime(tmp / "a-file", kNow - 200'000 * kSecond);
    EXPECT_NO_THROW(clean_install_staging(tmp / "a-file", kNow));
    EXPECT_EQ(vorn::testing::read_file(tmp / "a-file"), "mine");
}

}  // namespace
