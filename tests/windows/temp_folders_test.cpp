// The Windows form of the temporary folders that name their owner, run under
// Wine by scripts/build-windows.
#include "util/temp_folder.hpp"

#include "fakes/temp_dir.hpp"
#include "util/links.hpp"
#include "util/path_text.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// The id of a process that has ended, its last handle closed.
std::uint64_t ended_pid() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command = L"cmd.exe /c exit 0";
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
        return 0;
    ::WaitForSingleObject(info.hProcess, INFINITE);
    const std::uint64_t pid = info.dwProcessId;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return pid;
}

}  // namespace

TEST(OwnedTempFolders, ClearsOnlyRealFoldersOfEndedOwners) {
    const util::FolderOwner self = util::this_process();
    EXPECT_NE(self.start, 0u);
    EXPECT_TRUE(util::process_runs(self));
    EXPECT_FALSE(util::process_runs({self.pid, self.start + 1}));  // the id now belongs to a later process
    const std::uint64_t ended = ended_pid();
    ASSERT_NE(ended, 0u);
    EXPECT_FALSE(util::process_runs({ended, self.start}));

    vorn::testing::TempDir base;
    const std::string prefix = "vorn-bridge-";
    const auto own = util::make_owned_temp_folder(base.path(), prefix);
    ASSERT_TRUE(own);
    EXPECT_EQ(util::owner_of_temp_folder(prefix, own->filename().string()), self);
    const auto named = [&](const util::FolderOwner& owner, std::string_view tail) {
        return base / util::path_from_utf8(util::owned_temp_prefix(prefix, owner) + std::string(tail));
    };
    const fs::path left = named({ended, self.start}, "1");
    const fs::path reused = named({self.pid, self.start + 1}, "2");
    // Wine makes no junctions: one of that name is played by the link probe.
    const fs::path junction = named({ended, self.start}, "4");
    for (const auto& folder : {left, reused}) {
        fs::create_directories(folder / "home" / "logs");
        std::ofstream(folder / "home" / "logs" / "vorn.log") << "x";
    }
    const fs::path older = base / "vorn-bridge-3";
    fs::create_directory(older);
    fs::create_directory(junction);
    util::set_link_probe([junction](const fs::path& p) { return p == junction; });

    EXPECT_EQ(util::clear_abandoned_temp_folders(base.path(), prefix), 2);
    util::set_link_probe({});
    EXPECT_TRUE(fs::is_directory(junction));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::is_directory(*own));
    EXPECT_TRUE(fs::is_directory(older));
}
