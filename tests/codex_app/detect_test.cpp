/*
 * Tests how the installed desktop app is found, using FakeCodexPlatform to script packages,
 * processes and windows and to record which processes were opened and which package families were
 * asked about. It covers parsing and ordering package full names, listing installed packages
 * newest first, reducing every spelling of a folder to one comparison key, matching running
 * processes to a folder or to the app's package, and probing an install from a stored folder, then
 * candidate folders, then package folders. ManualClock fixes "now", so the start-time fallback
 * gives a known number.
 */
#include "codex_app/detect.hpp"
#include "codex_app/packages.hpp"

#include "fakes/fake_codex_platform.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/temp_dir.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vorn::codex_app {
namespace {

using testing::FakeCodexPlatform;

// Creates the parent folders first, and writes in binary mode so the bytes land unchanged.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An unpacked Codex program folder that the executable check accepts.
void make_unpacked_codex(const std::filesystem::path& folder) {
    write_file(folder / "resources" / "app.asar", "asar");
    write_file(folder / "ChatGPT.exe", "MZ");
}

// Leaving created empty gives a process with no known creation time, which the start-time tests
// rely on.
FakeCodexPlatform::Process process(std::uint32_t pid, std::string name, std::filesystem::path image,
                                   std::optional<std::uint64_t> created = std::nullopt) {
    return {pid, std::move(name), ProcessDetails{std::move(image), created}};
}

TEST(PackageNames, ParseAndOrder) {
    // The double underscore is an empty resource id between architecture and publisher id, so the
    // parsed name has four fields.
    EXPECT_EQ(parse_package_full_name("OpenAI.Codex_1.2.3.0_x64__2p2nqsd0c76g0"),
              (PackageFullName{"OpenAI.Codex", "1.2.3.0", "x64", "2p2nqsd0c76g0"}));
    // Refused in order: one underscore before the publisher, three underscores, a letter in the
    // version, an empty name, an empty version, an empty publisher id.
    const char* refused[] = {"OpenAI.Codex_1.2.3.0_x64_2p2nqsd0c76g0", "OpenAI.Codex_1.2.3.0_x64___2p2nqsd0c76g0",
                             "OpenAI.Codex_1.2a.3_x64__p", "_1.2_x64__p", "N__x64__p", "N_1_x64__"};
    for (const char* name : refused) EXPECT_EQ(parse_package_full_name(name), std::nullopt) << name;

    struct Order {
        const char* a;
        const char* b;
        bool newer;
    };
    // Versions compare numerically part by part: 10 beats 9, 1.2.0 counts as newer than 1.2, equal
    // is not newer, an unparsable name always loses, and 20-digit parts still compare without
    // overflowing.
    const Order orders[] = {
        {"N_1.2.10_x_r_p", "N_1.2.9_x_r_p", true},  {"N_1.2.9_x_r_p", "N_1.2.10_x_r_p", false},
        {"N_1.2.0_x_r_p", "N_1.2_x_r_p", true},     {"N_1.2_x_r_p", "N_1.2_x_r_p", false},
        {"N_1.0_x_r_p", "garbage", true},            {"garbage", "N_0_x_r_p", false},
        {"N_99999999999999999999.1_x_r_p", "N_99999999999999999998.9_x_r_p", true},
    };
    for (const auto& o : orders) EXPECT_EQ(package_version_newer(o.a, o.b), o.newer) << o.a << " vs " << o.b;

    // Name and publisher id are matched without regard to case, but a different publisher id is
    // refused.
    EXPECT_TRUE(is_codex_package({"openai.codex", "1", "x64", "2P2NQSD0C76G0"}));
    EXPECT_FALSE(is_codex_package({"OpenAI.Codex", "1", "x64", "other"}));
}

TEST(InstalledPackages, NewestCodexPackageFirst) {
    FakeCodexPlatform platform;
    platform.packages = {
        {"OpenAI.Codex_26.1.9.0_x64__2p2nqsd0c76g0", "/p/old"},
        {"OpenAI.Codex_26.1.10.0_x64__2p2nqsd0c76g0", "/p/new"},
        {"OpenAI.Codex_27.0.0.0_x64__2p2nqsd0c76g0", std::nullopt},  // no install path: skipped
        {"Other.App_99.0.0.0_x64__2p2nqsd0c76g0", "/p/other"},
    };
    const std::vector<InstalledPackage> expected = {
        {"OpenAI.Codex_26.1.10.0_x64__2p2nqsd0c76g0", "/p/new"},
        {"OpenAI.Codex_26.1.9.0_x64__2p2nqsd0c76g0", "/p/old"},
    };
    EXPECT_EQ(list_installed_codex_appx(platform), expected);
    // Only one package family is queried, built from name and publisher id, rather than every
    // package.
    EXPECT_EQ(platform.families_asked, std::set<std::string>{"OpenAI.Codex_2p2nqsd0c76g0"});
    EXPECT_EQ(codex_install_candidates(platform), (std::vector<std::filesystem::path>{"/p/new", "/p/old"}));
}

TEST(PathKey, OneFormForEverySpellingOfAFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\Codex\\", "c:\\program files\\codex"},
        {"c:/program files/codex", "c:\\program files\\codex"},
        {"\\\\?\\C:\\Program Files\\Codex", "c:\\program files\\codex"},
        {"C:\\Codex\\\\", "c:\\codex"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(path_key(path), key) << path;

    // A short name (with "~") is resolved to the folder it stands for; a link
    // stands in for one here (mingw's library makes no links on Windows).
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "Codex Desktop");
#ifndef _WIN32
    std::filesystem::create_directory_symlink(dir / "Codex Desktop", dir / "CODEXD~1");
    EXPECT_TRUE(same_path(dir / "CODEXD~1", dir / "codex desktop"));
#endif
    // Codex was never created, and sharing the start of Codex Desktop's name does not make the two
    // the same.
    EXPECT_FALSE(same_path(dir / "Codex", dir / "Codex Desktop"));
}

TEST(CodexProcesses, MatchByFolderOrCodexPackageAndNameFirst) {
    FakeCodexPlatform platform;
    const std::filesystem::path folder = "/apps/Codex";
    // Process 11 matches despite its case, 12 lies elsewhere, 13 matches through the package
    // folder in its path, 14 has a name that is not the app's, 15 cannot be opened, and 16 only
    // shares a prefix with the folder.
    platform.processes = std::vector<FakeCodexPlatform::Process>{
        process(0, "ChatGPT.exe", "/apps/Codex/ChatGPT.exe"),                 // pid 0 never counts
        process(11, "ChatGPT.exe", "/APPS/codex/ChatGPT.exe", 5000),          // same folder, other case
        process(12, "ChatGPT.exe", "/elsewhere/ChatGPT.exe", 1000),           // another folder
        process(13, "codex.exe", "/WindowsApps/OpenAI.Codex_9.0.0.0_x64__2p2nqsd0c76g0/app/codex.exe", 7000),
        process(14, "helper.exe", "/apps/Codex/resources/helper.exe", 100),   // not a Codex name
        {15, "ChatGPT.exe", std::nullopt},                                    // cannot be opened
        process(16, "ChatGPT.exe", "/apps/CodexOld/ChatGPT.exe"),              // prefix of another folder
    };
    auto pids = process_ids(list_codex_processes(platform, folder, true));
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{11, 13}));
    // With the name filter on, helper.exe is never opened, while every other nonzero pid is opened
    // before its folder is compared.
    EXPECT_EQ(platform.opened, (std::vector<std::uint32_t>{11, 12, 13, 15, 16}));  // helper.exe never opened

    // Without the name filter, helper.exe inside the folder counts as well.
    EXPECT_EQ(process_ids(list_codex_processes(platform, folder, false)), (std::vector<std::uint32_t>{11, 13, 14}));

    const auto since = codex_running_since(platform, folder, ManualClock());
    EXPECT_TRUE(since.running);
    // Of the matches created at 5000 and 7000, the earlier creation time is reported.
    EXPECT_EQ(since.since, 5000u);
    EXPECT_TRUE(is_codex_running(platform, folder));
    // The packaged process counts for any folder that is asked about.
    EXPECT_TRUE(is_codex_running(platform, "/nowhere"));

    platform.processes = std::nullopt;  // the process table cannot be read
    // An unreadable process table gives an empty list, not an error.
    EXPECT_TRUE(list_codex_processes(platform, folder, true).empty());
}

TEST(CodexProcesses, RunningSinceFallsBackToTheOtherTimesThenToNow) {
    FakeCodexPlatform platform;
    platform.processes = std::vector<FakeCodexPlatform::Process>{
        process(1, "ChatGPT.exe", "/c/ChatGPT.exe"),
        process(2, "ChatGPT.exe", "/c/ChatGPT.exe", 9000),
    };
    const ManualClock clock(1'800'000'000'000);
    // Process 1 has no creation time, so process 2's 9000 is used.
    EXPECT_EQ(codex_running_since(platform, "/c", clock).since, 9000u);

    platform.processes = std::vector<FakeCodexPlatform::Process>{process(1, "ChatGPT.exe", "/c/ChatGPT.exe")};
    const auto since = codex_running_since(platform, "/c", clock);
    EXPECT_TRUE(since.running);
    // With no creation time at all, the clock's current time is reported, here 1800000000000.
    EXPECT_EQ(since.since, 1'800'000'000'000u);
}

TEST(CodexProcesses, VisibleWindowsOfTheGivenProcessesOnly) {
    FakeCodexPlatform platform;
    platform.windows = {{1, 11, true}, {2, 11, false}, {3, 12, true}, {4, 13, true}};
    // Window 2 is hidden and window 3 belongs to a pid not asked for, so only 1 and 4 remain.
    EXPECT_EQ(collect_visible_windows(platform, {11, 13}), (std::vector<std::uint64_t>{1, 4}));
}

TEST(ProbeCodexInstall, StoredPathFirstThenCandidates) {
    testing::TempDir dir;
    FakeCodexPlatform platform;
    make_unpacked_codex(dir / "custom");
    make_unpacked_codex(dir / "auto");
    std::filesystem::create_directories(dir / "plain");
    platform.processes = std::vector<FakeCodexPlatform::Process>{
        process(21, "ChatGPT.exe", dir / "custom" / "ChatGPT.exe", 4000)};
    const ManualClock clock;

    // The stored folder holds the two files the check needs, so it wins as custom; the version
    // stays empty because no package names it, and running comes from process 21 created at 4000.
    const auto custom = probe_codex_install(platform, dir / "custom", {dir / "auto"}, clock);
    EXPECT_EQ(custom.source, AppSource::custom);
    EXPECT_EQ(custom.folder, dir / "custom");
    EXPECT_EQ(custom.version, "");
    EXPECT_TRUE(custom.running);
    EXPECT_EQ(custom.running_since, 4000u);

    // plain has no files, so the candidates are tried in order, missing is skipped and auto is
    // taken; no process sits in auto, so it is not running.
    const auto fallback = probe_codex_install(platform, dir / "plain", {dir / "missing", dir / "auto"}, clock);
    EXPECT_EQ(fallback.source, AppSource::auto_detected);
    EXPECT_EQ(fallback.folder, dir / "auto");
    EXPECT_FALSE(fallback.running);

    // Neither a usable stored folder nor any candidate gives a default-constructed info.
    EXPECT_EQ(probe_codex_install(platform, dir / "plain", {}, clock), CodexAppInfo{});

    // Without candidates of its own, the installed package folders are searched.
    std::filesystem::create_directories(dir / "pkg");
    platform.packages = {{"OpenAI.Codex_26.3.0.0_x64__2p2nqsd0c76g0", dir / "pkg"}};
    const auto found = find_codex_install(platform, std::nullopt, clock);
    EXPECT_EQ(found.source, AppSource::auto_detected);
    EXPECT_EQ(found.version, "26.3.0.0");
}

}  // namespace
}  // namespace vorn::codex_app
