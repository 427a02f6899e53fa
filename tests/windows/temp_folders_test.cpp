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

fs::path own_program() {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self);
}

// Runs this program with `filter` and `VORN_TEMP_TEST_BASE` = base; its exit code.
DWORD run_child(const std::string& filter, const fs::path& base) {
    ::SetEnvironmentVariableW(L"VORN_TEMP_TEST_BASE", base.c_str());
    std::wstring command = L"\"" + own_program().wstring() + L"\" --gtest_filter=" + fs::path(filter).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                          nullptr, &startup, &info);
    ::SetEnvironmentVariableW(L"VORN_TEMP_TEST_BASE", nullptr);
    if (!started) return 255;
    ::WaitForSingleObject(info.hProcess, 60'000);
    DWORD code = 255;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

std::optional<fs::path> child_base() {
    wchar_t base[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"VORN_TEMP_TEST_BASE", base, MAX_PATH) == 0) return std::nullopt;
    return fs::path(base);
}

}  // namespace

// Run as a child: an owner that makes its folder and ends without removing it.
TEST(OwnedTempFoldersChild, MakesAFolderAndEnds) {
    const auto base = child_base();
    if (!base) GTEST_SKIP() << "only run as a child";
    ASSERT_TRUE(util::make_owned_temp_folder(*base, "vorn-bridge-"));
}

// Run as a child: the next run's clear-up, in a process of its own.
TEST(OwnedTempFoldersChild, ClearsTheFolderGiven) {
    const auto base = child_base();
    if (!base) GTEST_SKIP() << "only run as a child";
    std::ofstream(*base / "cleared-by-child") << util::clear_abandoned_temp_folders(*base, "vorn-bridge-");
}

TEST(OwnedTempFolders, AnotherProcessClearsOnlyFoldersWhoseOwnerEnded) {
    vorn::testing::TempDir base;
    const std::string prefix = "vorn-bridge-";
    const auto own = util::make_owned_temp_folder(base.path(), prefix);
    ASSERT_TRUE(own);
    EXPECT_EQ(util::owner_of_temp_folder(prefix, util::path_to_utf8(own->filename())), util::this_process());
    std::ofstream(*own / "secrets.json") << "x";
    ASSERT_EQ(run_child("OwnedTempFoldersChild.MakesAFolderAndEnds", base.path()), 0u);
    fs::path ended;
    for (const auto& entry : fs::directory_iterator(base.path())) {
        if (entry.path() != *own) ended = entry.path();
    }
    ASSERT_FALSE(ended.empty());
    fs::create_directories(ended / "home" / "logs");
    std::ofstream(ended / "home" / "logs" / "vorn.log") << "x";

    const auto named = [&](std::string_view tail) {
        return base / util::path_from_utf8(util::owned_temp_prefix(prefix, {4, 1}) + std::string(tail));
    };
    // No lock file (an older run's), or the lock's name taken by a folder: nothing says the owner ended.
    const fs::path no_lock = named("1");
    const fs::path odd_lock = named("2");
    fs::create_directory(no_lock);
    fs::create_directories(odd_lock / util::path_from_utf8(util::kOwnerLockName));
    const fs::path older = base / "vorn-bridge-3";
    fs::create_directory(older);

    EXPECT_EQ(util::folder_owner_state(*own), util::FolderOwnerState::running);
    EXPECT_EQ(util::folder_owner_state(ended), util::FolderOwnerState::ended);
    EXPECT_EQ(util::folder_owner_state(no_lock), util::FolderOwnerState::unknown);
    EXPECT_EQ(util::folder_owner_state(odd_lock), util::FolderOwnerState::unknown);

    ASSERT_EQ(run_child("OwnedTempFoldersChild.ClearsTheFolderGiven", base.path()), 0u);
    std::ifstream cleared(base / "cleared-by-child");
    int count = -1;
    cleared >> count;
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::is_regular_file(*own / "secrets.json"));
    for (const auto& kept : {no_lock, odd_lock, older}) EXPECT_TRUE(fs::is_directory(kept)) << kept.string();

    // Wine makes no junctions: one of that name, to a folder whose owner
    // ended, is played by the link probe (which only this process has).
    const fs::path junction = named("4");
    fs::create_directory(junction);
    const auto lock = util::take_owner_lock(junction);
    ASSERT_TRUE(lock);
    util::drop_owner_lock(*lock);
    util::set_link_probe([junction](const fs::path& p) { return p == junction; });
    EXPECT_EQ(util::clear_abandoned_temp_folders(base.path(), prefix), 0);
    util::set_link_probe({});
    EXPECT_TRUE(fs::is_directory(junction));

    // Its owner removing it lets go of the lock first, which Windows needs.
    util::remove_temp_folder(*own);
    EXPECT_FALSE(fs::exists(*own));
}
