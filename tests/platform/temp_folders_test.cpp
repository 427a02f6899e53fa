#include "util/temp_folder.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// The id of a process that has ended and been reaped.
std::uint64_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<std::uint64_t>(child);
}

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

}  // namespace

TEST(OwnedTempFolders, ThisProcessRunsAndAnEndedOrReusedIdDoesNot) {
    const util::FolderOwner self = util::this_process();
    EXPECT_NE(self.start, 0u);
    EXPECT_TRUE(util::process_runs(self));
    EXPECT_FALSE(util::process_runs({self.pid, self.start + 1}));  // the id now belongs to a later process
    EXPECT_FALSE(util::process_runs({ended_pid(), self.start}));
}

TEST(OwnedTempFolders, ClearsOnlyRealFoldersOfEndedOwnersWithoutFollowingLinks) {
    vorn::testing::TempDir base;
    vorn::testing::TempDir outside;
    touch(outside / "keep.txt");
    const util::FolderOwner self = util::this_process();
    const std::string prefix = "vorn-bridge-";

    const auto own = util::make_owned_temp_folder(base.path(), prefix);
    ASSERT_TRUE(own);
    EXPECT_EQ(util::owner_of_temp_folder(prefix, own->filename().string()), self);
    // Left by a process that ended, and by an earlier holder of this process's id.
    const fs::path ended = base / (util::owned_temp_prefix(prefix, {ended_pid(), self.start}) + "aaaaaa");
    const fs::path reused = base / (util::owned_temp_prefix(prefix, {self.pid, self.start + 1}) + "bbbbbb");
    for (const auto& folder : {ended, reused}) {
        fs::create_directories(folder / "home" / "logs");
        touch(folder / "home" / "logs" / "vorn.log");
        fs::create_directory_symlink(outside.path(), folder / "home" / "link");
    }
    // A link of that name, a plain file of that name, and folders of other names.
    const fs::path link = base / (util::owned_temp_prefix(prefix, {ended_pid(), 1}) + "cccccc");
    fs::create_directory_symlink(outside.path(), link);
    const fs::path file = base / (util::owned_temp_prefix(prefix, {ended_pid(), 1}) + "dddddd");
    touch(file);
    const fs::path older = base / "vorn-bridge-eeeeee";
    const fs::path other = base / (util::owned_temp_prefix("vorn-command-", {ended_pid(), 1}) + "ffffff");
    fs::create_directory(older);
    fs::create_directory(other);

    EXPECT_EQ(util::clear_abandoned_temp_folders(base.path(), prefix), 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(reused)));
    EXPECT_TRUE(fs::is_directory(*own));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::is_directory(older));
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));
}
