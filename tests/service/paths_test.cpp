/*
 * Tests how the launcher's folders are chosen from environment variables and known system folders,
 * and how the sandbox guards refuse the real Codex and Claude folders. FixedFolders and env_of
 * stand in for the system: they give fixed folder answers and a map-backed environment lookup.
 * Each test can then drive env_flag, resolve_launcher_paths and the guards without reading the
 * real environment. The guard tests build real folders and links under a temporary directory and
 * change the current folder, so that relative and linked spellings of one folder are compared.
 */
#include "service/paths.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace vorn::service;

namespace {

// Each lookup returns whichever optional is set. Resetting a member makes that folder unknown,
// which the fallback test relies on.
struct FixedFolders final : KnownFolders {
    std::optional<fs::path> local, home, tmp;
    std::optional<fs::path> local_app_data() const override { return local; }
    std::optional<fs::path> profile() const override { return home; }
    std::optional<fs::path> temp() const override { return tmp; }
};

// The map is moved into the lambda, so the lookup stays valid after the argument is gone. A name
// missing from the map gives nullopt, while a name mapped to "" gives an empty string; the
// resolution cases treat these two differently.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The folder set that most cases start from. Their expected defaults are built from these paths,
// e.g. codex_home is home plus ".codex", giving "/home/u/.codex".
FixedFolders usual_folders() {
    FixedFolders f;
    f.local = "/home/u/.local/share";
    f.home = "/home/u";
    f.tmp = "/run/user/1000";
    return f;
}

}  // namespace

// Only "1" and "true" give on, and only "0" and "false" give off. Other spellings, other words,
// leading spaces, an empty value, a stray byte and an unset variable all give not_given.
TEST(EnvFlag, OnlyExactWordsCount) {
    struct Case {
        std::optional<std::string> value;
        EnvFlag flag;
    };
    const Case cases[] = {
        {"1", EnvFlag::on},          {"true", EnvFlag::on},         {"0", EnvFlag::off},
        {"false", EnvFlag::off},     {"TRUE", EnvFlag::not_given},  {"yes", EnvFlag::not_given},
        {" 1", EnvFlag::not_given},  {"", EnvFlag::not_given},      {std::nullopt, EnvFlag::not_given},
        {"\xff", EnvFlag::not_given},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        // An unset case leaves the map empty so the lookup returns nullopt, which differs from the
        // case that sets an empty string.
        if (c.value) vars["VORN_LAUNCHER_SANDBOX"] = *c.value;
        // The streamed value names the failing case; value_or prints "<unset>" for the nullopt
        // case.
        EXPECT_EQ(env_flag(env_of(vars), "VORN_LAUNCHER_SANDBOX"), c.flag) << c.value.value_or("<unset>");
    }
}

TEST(LauncherPaths, Resolution) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        LauncherPaths expected;
    };
    // The sandbox root expected when no sandbox folder variable is given: the fixed temp folder
    // joined with the sandbox folder name.
    const fs::path box = "/run/user/1000/vorn-codex-launcher-sandbox";
    // In sandbox mode all three homes sit under the sandbox root, and a given CODEX_HOME is not
    // used. An empty launcher home is kept as an empty path, while an empty CODEX_HOME or
    // CLAUDE_CONFIG_DIR falls back to the profile. A sandbox word that is not exact gives the
    // plain defaults and ignores the sandbox folder.
    const Case cases[] = {
        {"defaults", {}, {"/home/u/.local/share/com.vorn.codexlauncher.v1", "/home/u/.codex", "/home/u/.claude", false}},
        {"homes from the environment",
         {{"VORN_LAUNCHER_HOME", "/data/vorn"}, {"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/cl"}},
         {"/data/vorn", "/c", "/cl", false}},
        {"empty CODEX_HOME is ignored, empty VORN_LAUNCHER_HOME is not",
         {{"VORN_LAUNCHER_HOME", ""}, {"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}},
         {"", "/home/u/.codex", "/home/u/.claude", false}},
        {"sandbox in the temporary folder",
         {{"VORN_LAUNCHER_SANDBOX", "1"}, {"CODEX_HOME", "/c"}},
         {box / "app-home", box / "codex-home", box / "claude-home", true}},
        {"sandbox folder given",
         {{"VORN_LAUNCHER_SANDBOX", "true"}, {"VORN_LAUNCHER_SANDBOX_DIR", "/sb"}},
         {"/sb/app-home", "/sb/codex-home", "/sb/claude-home", true}},
        {"sandbox word not exact",
         {{"VORN_LAUNCHER_SANDBOX", "yes"}, {"VORN_LAUNCHER_SANDBOX_DIR", "/sb"}},
         {"/home/u/.local/share/com.vorn.codexlauncher.v1", "/home/u/.codex", "/home/u/.claude", false}},
    };
    // One folder set serves every case, so only the environment differs between them.
    const auto folders = usual_folders();
    for (const auto& c : cases) EXPECT_EQ(resolve_launcher_paths(env_of(c.env), folders), c.expected) << c.name;
}

// Fallback order as traced here: without local app data, the app home goes under the profile; with
// no known folders at all, the homes go under the current folder. In sandbox mode without a temp
// folder, the sandbox root goes under the profile.
TEST(LauncherPaths, MissingKnownFoldersFallBack) {
    FixedFolders no_local = usual_folders();
    no_local.local.reset();
    EXPECT_EQ(resolve_launcher_paths(env_of({}), no_local).app_home, "/home/u/com.vorn.codexlauncher.v1");

    // Read at run time so the expected paths match whatever folder the test runs in.
    const fs::path here = fs::current_path();
    auto nothing = resolve_launcher_paths(env_of({}), NoKnownFolders{});
    EXPECT_EQ(nothing.app_home, here / "com.vorn.codexlauncher.v1");
    EXPECT_EQ(nothing.codex_home, here / ".codex");

    FixedFolders no_temp = usual_folders();
    no_temp.tmp.reset();
    EXPECT_EQ(resolve_launcher_paths(env_of({{"VORN_LAUNCHER_SANDBOX", "1"}}), no_temp).app_home,
              fs::path("/home/u/vorn-codex-launcher-sandbox/app-home"));
}

// The sandbox is placed under a temp folder and the profile is pointed into it. A guard refuses
// only when sandbox mode is on and its target is the real folder, whichever spelling names it.
TEST(SandboxGuards, RefuseOnlyTheRealFoldersInSandboxMode) {
    vorn::testing::TempDir tmp;
    FixedFolders folders = usual_folders();
    folders.home = tmp / "home";
    const auto paths = resolve_launcher_paths(
        env_of({{"VORN_LAUNCHER_SANDBOX", "1"}, {"VORN_LAUNCHER_SANDBOX_DIR", (tmp / "sb").string()}}), folders);
    fs::create_directories(paths.codex_home);
    // Two spellings of one folder: as resolved, and with "." and a trailing separator added. On
    // POSIX a link to it adds a third.
    std::vector<fs::path> same_folder = {paths.codex_home, paths.codex_home / "." / ""};
#ifndef _WIN32  // mingw's library makes no links (fakes/fake_links.hpp)
    fs::create_directory_symlink(paths.codex_home, tmp / "link-to-codex-home");
    same_folder.push_back(tmp / "link-to-codex-home");
#endif

    // Neither CODEX_HOME nor CLAUDE_CONFIG_DIR is set, so the real folders come from the temp
    // profile. These differ from the sandbox homes, so both guards pass.
    EXPECT_TRUE(guard_codex_home(paths, env_of({}), folders));
    EXPECT_TRUE(guard_claude_home(paths, env_of({}), folders));

    const std::string codex_msg = "沙盒模式下不允许改动真实的 Codex 配置目录。";
    const std::string claude_msg = "沙盒模式下不允许改动真实的 Claude Code 配置目录。";
    for (const fs::path& same : same_folder) {
        // Setting CODEX_HOME to a spelling of the sandbox's own codex folder makes the real folder
        // and the write target the same folder, which must be refused with the sandbox_guard code.
        auto refused = guard_codex_home(paths, env_of({{"CODEX_HOME", same.string()}}), folders);
        ASSERT_FALSE(refused) << same;
        EXPECT_EQ(refused.error(), (vorn::AppError{"sandbox_guard", codex_msg}));
    }
    auto claude = guard_claude_home(paths, env_of({{"CLAUDE_CONFIG_DIR", paths.claude_home.string()}}), folders);
    ASSERT_FALSE(claude);  // not created yet: compared as given
    EXPECT_EQ(claude.error(), (vorn::AppError{"sandbox_guard", claude_msg}));

    // The same paths with sandbox mode off: no guard applies, even though the real folder equals
    // the target.
    auto outside = paths;
    outside.sandbox = false;
    EXPECT_TRUE(guard_codex_home(outside, env_of({{"CODEX_HOME", paths.codex_home.string()}}), folders));
}

// Every name of the real folder is refused, whether or not the folder exists
// yet: relative to the current folder, with "sub/..", through a link to the
// home folder, and with the home folder itself known through a link. A
// different folder beside it is allowed.
TEST(SandboxGuards, EveryNameOfTheRealFolderIsRefusedBeforeAndAfterItExists) {
    // The real folder here is home/.codex, known only through the profile because the environment
    // is empty.
    vorn::testing::TempDir tmp;
    const fs::path home = tmp / "home";
    fs::create_directories(home / "sub");
    struct Case {
        const char* name;
        fs::path codex_home;  // the sandbox folder the write would go to
        bool refused;
    };
    // Relative cases resolve against home, because InFolder below makes home the current folder.
    // "missing/.." must be refused even though "missing" does not exist, and a child or sibling of
    // the real folder must be allowed.
    std::vector<Case> cases = {
        {"the real folder", home / ".codex", true},
        {"relative to the current folder", ".codex", true},
        {"relative with ./", fs::path(".") / ".codex" / "", true},
        {"through an existing sub/..", home / "sub" / ".." / ".codex", true},
        {"through a missing sub/..", home / "missing" / ".." / ".codex", true},
        {"a folder beside it", home / ".codex-sandbox", false},
        {"a folder below it", home / ".codex" / "sandbox", false},
        {"the same name elsewhere", tmp / ".codex", false},
    };
#ifndef _WIN32  // mingw's library makes no links
    fs::create_directory_symlink(home, tmp / "link-to-home");
    cases.push_back({"through a link to the home folder", tmp / "link-to-home" / ".codex", true});
#endif
    // Restores the previous current folder in its destructor, so a failed assertion cannot leave
    // later tests running inside the temp folder.
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(before); }
    } in_home(home);
    // Each case runs once before home/.codex exists and once after, so matching cannot depend on
    // the folder being present.
    for (bool present : {false, true}) {
        if (present) fs::create_directories(home / ".codex");
        FixedFolders folders = usual_folders();
        folders.home = home;
        std::vector<FixedFolders> homes = {folders};
#ifndef _WIN32
        // The same home reached through a link, so the real folder's own name is not in its plain
        // form either.
        folders.home = tmp / "link-to-home";  // the profile folder as the system gives it: through a link
        homes.push_back(folders);
#endif
        for (const auto& c : cases) {
            for (const auto& known : homes) {
                // Both homes are set to the case folder with sandbox on; only the codex guard is
                // checked, against the empty environment.
                const LauncherPaths paths{tmp / "app-home", c.codex_home, c.codex_home, true};
                const bool codex_refused = !guard_codex_home(paths, env_of({}), known);
                EXPECT_EQ(codex_refused, c.refused)
                    << c.name << ", folder " << (present ? "present" : "missing") << ", home " << *known.home;
            }
        }
    }
}
