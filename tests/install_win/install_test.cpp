// The installation from end to end on this machine's stand-ins: real offline
// packages, the script run by the PowerShell stand-in, the progress steps,
// the failure texts, and clean-ups that stay inside their folders.
#include "install_win/install_task.hpp"

#include "install_win/cleanup.hpp"
#include "install_win/install_script.hpp"
#include "install_win/offline_archive.hpp"
#include "install_support.hpp"
#include "service/service.hpp"
#include "zip_builder.hpp"

#include "fakes/fake_http_client.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/quick_clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;
using test::FakePowerShell;
using Events = std::vector<InstallProgress>;

const std::string kVersion = "26.1.2.0";

// Offline packages, built once and shared by every test process (each MSIX
// inside is 50 MiB, the archives are small): built in a private folder, then
// moved into place in one step, so concurrent test processes never see half a
// set. Bump the recipe name when the packages change.
class Packages {
public:
    // The function-local static builds the set once per process, and the language makes that
    // initialisation thread-safe.
    static const Packages& get() {
        static const Packages packages;
        return packages;
    }
    fs::path good, small, lower_case, no_msix, no_manifest, truncated;

private:
    // The "complete" marker is written last inside the private folder, so its presence under the
    // shared name means the whole set arrived by the rename.
    Packages() {
        const fs::path shared = fs::temp_directory_path() / "vorn-test-offline-packages-r1";
        if (!fs::exists(shared / "complete")) build_into(shared);
        good = shared / "Codex-good.zip";
        small = shared / "Codex-small.zip";
        lower_case = shared / "Codex-lower.zip";
        no_manifest = shared / "Codex-nomanifest.zip";
        no_msix = shared / "Codex-nomsix.zip";
        truncated = shared / "Codex-truncated.zip";
    }

    static void build_into(const fs::path& shared) {
        // mkdtemp needs a writable template ending in XXXXXX and replaces those characters to
        // create a folder no other process has.
        std::string pattern = (fs::temp_directory_path() / "vorn-test-packages-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path dir = pattern;
        const fs::path msix = dir / "ChatGPT-x64.msix";
        // Each call rewrites the same MSIX file and zips it by path (the third field) together
        // with an inline licence entry.
        auto offline = [&](const std::string& name, const std::optional<std::string>& manifest, std::uintmax_t size) {
            test::write_msix(msix, manifest, size);
            test::write_zip(dir / name, {{"ChatGPT-x64.msix", "", msix, false, false},
                                         {"ChatGPT-License.xml", "<License/>", {}, false, false}});
        };
        offline("Codex-good.zip", test::appx_manifest("OpenAI.Codex", kVersion), kSmallestMsix);
        // This package is identical to the good one except that its MSIX is one byte under
        // kSmallestMsix, so it sits exactly at the size boundary.
        offline("Codex-small.zip", test::appx_manifest("OpenAI.Codex", kVersion), kSmallestMsix - 1);
        offline("Codex-lower.zip", test::appx_manifest("openai.codex", kVersion), kSmallestMsix);
        offline("Codex-nomanifest.zip", std::nullopt, kSmallestMsix);
        test::write_zip(dir / "Codex-nomsix.zip", {{"ChatGPT-License.xml", "<License/>", {}, false, false}});
        const std::string bytes = testing::read_file(dir / "Codex-good.zip");
        // Keeping two thirds of the good archive cuts into its data.
        testing::write_file(dir / "Codex-truncated.zip", bytes.substr(0, bytes.size() * 2 / 3));
        // The MSIX is only a build input, so it is removed before the set is published.
        fs::remove(msix);
        testing::write_file(dir / "complete", "");
        std::error_code ec;
        // Renaming onto a shared folder that already exists fails, so the losing process deletes
        // its own copy and uses the existing set.
        fs::rename(dir, shared, ec);  // another process may have won: then its set is used
        if (ec) fs::remove_all(dir, ec);
    }
};

struct InstallFixture {
    FakePowerShell ps;
    // Every path the script gets passes through a folder name no shell or script may interpret.
    fs::path home = ps.tmp / "Vorn \"home\" $HOME `whoami` ; 数据";
    fs::path app_home = home / "app-home";
    fs::path codex = home / "Programs" / "Codex";
    std::shared_ptr<service::Service> service;
    Events events;
    std::shared_ptr<testing::QuickClock> clock = std::make_shared<testing::QuickClock>();
    InstallOptions options;

    InstallFixture() {
        ::setenv("VORN_SELFTEST_REAL_INSTALL", "1", 1);
        service::ServiceConfig c;
        c.origin = "http://127.0.0.1:1";
        c.version = "1.0.0";
        c.paths = service::LauncherPaths{app_home, home / "codex-home", home / "claude-home", true};
        c.secret_store = std::make_shared<testing::MemorySecretStore>();
        c.api_client = std::make_shared<testing::FakeHttpClient>();
        c.download_client = std::make_shared<testing::FakeHttpClient>();
        // The install folder is listed here, which is why a successful install needs no stored
        // path (see the end of the first test).
        c.isolate_codex = std::vector<fs::path>{codex};
        c.codex_platform = ps.platform;
        c.clock = clock;
        service = service::open_service(std::move(c)).value();
        // Without development_build the task refuses with sandbox_guard before any progress event,
        // as RefusedBeforeAnythingIsSent checks.
        options.development_build = true;
    }

    void verify_says(const std::string& result) { ps.scenario("verify", json::object{{"result", result}}); }
    // The installing run puts Codex `version` in place and answers `result`.
    void install_does(const std::string& version, const std::string& result) {
        json::object s{{"result", result}};
        if (!version.empty()) s["install"] = json::object{{"folder", codex.string()}, {"version", version}};
        ps.scenario("install", s);
    }
    void script_succeeds() {
        verify_says(R"({"ok":true,"version":"26.1.2.0"})");
        install_does(kVersion, R"({"ok":true,"version":"26.1.2.0","visible":true})");
    }

    // Every progress callback is appended to events, and tests compare the whole sequence.
    Result<InstallResult> install(const fs::path& package) {
        return install_codex_task(*service, package.string(), [this](const InstallProgress& e) { events.push_back(e); },
                                  options);
    }

    fs::path staging_root() const { return app_home / "install-staging.noindex"; }
    bool staging_empty() const {
        std::error_code ec;
        // The error_code overload keeps is_empty from throwing; if it fails, the function returns
        // false and the test fails.
        return !fs::exists(staging_root()) || fs::is_empty(staging_root(), ec);
    }
    std::optional<std::string> stored_codex_path() {
        // The state is read while holding the service's lock.
        auto lock = service->lock_state();
        return service->state.launcher_state.codex_app_path;
    }
};

const InstallProgress kUnpackDoing{"unpack", "doing", std::nullopt};
const InstallProgress kUnpackDone{"unpack", "done", "版本 26.1.2.0"};
const InstallProgress kVerifyDoing{"verify", "doing", std::nullopt};
const InstallProgress kVerifyDone{"verify", "done", "OpenAI 原版"};
// The fail events for verify and install carry no note; the reason travels in the returned error
// instead.
const InstallProgress kVerifyFail{"verify", "fail", std::nullopt};
const InstallProgress kInstallDoing{"install", "doing", "Windows 会弹出一个确认框，请点“是”"};
const InstallProgress kInstallFail{"install", "fail", std::nullopt};

TEST(InstallCodex, FreshInstallFromEndToEnd) {
    InstallFixture f;
    f.script_succeeds();
    auto result = f.install(Packages::get().good);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (InstallResult{kVersion, f.codex.string(), std::nullopt}));
    EXPECT_EQ(f.events, (Events{kUnpackDoing, kUnpackDone, kVerifyDoing, kVerifyDone, kInstallDoing,
                                InstallProgress{"install", "done", "已安装"}}));

    // Two runs of the same script with every path an argument of its own.
    const auto calls = f.ps.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Index 5 is the argument after "-File", which is the script path.
    const fs::path script = fs::path(calls[0].at(5));
    // The script sits at staging/kit/install-codex.ps1, so two parent_path steps reach the per-run
    // staging folder, which is itself a child of staging_root().
    const fs::path staging = script.parent_path().parent_path();
    EXPECT_EQ(staging.parent_path(), f.staging_root());
    EXPECT_EQ(script, staging / "kit" / "install-codex.ps1");
    const std::vector<std::string> common = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                             script.string(), "-Quiet", "-Result"};
    std::vector<std::string> verify = common;
    verify.insert(verify.end(), {(staging / "verify.result.json").string(), "-Log", (staging / "verify.log").string(),
                                 "-VerifyOnly"});
    std::vector<std::string> install = common;
    install.insert(install.end(), {(staging / "install.result.json").string(), "-Log", (staging / "install.log").string()});
    EXPECT_EQ(calls[0], verify);
    EXPECT_EQ(calls[1], install);
    EXPECT_TRUE(testing::read_file(f.ps.dir / "verify.script") == install_script_bytes());

    // A successful run removes its own staging folder.
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(Packages::get().good));  // not from the download folder: it stays
    EXPECT_EQ(f.stored_codex_path(), std::nullopt);   // found where detection looks anyway
}

TEST(InstallCodex, InstalledVersionsDecideTheOutcome) {
    struct Case {
        std::string installed;
        std::optional<std::string> done_note;  // none: refused
    };
    const Case cases[] = {
        {"26.1.2.0", "已经装着这个版本"},
        {"26.1.1.9", "26.1.1.9 → 26.1.2.0"},
        {"26.1.2", "26.1.2 → 26.1.2.0"},
        {"26.1.10.0", std::nullopt},
        {"27", std::nullopt},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        testing::make_codex_folder(f.codex, c.installed, false);
        f.script_succeeds();
        auto result = f.install(Packages::get().good);
        // A case with a done note is accepted, and the installed version is reported as
        // replaced_version.
        if (c.done_note) {
            ASSERT_TRUE(result.has_value()) << c.installed << ": " << result.error();
            EXPECT_EQ(result->replaced_version, c.installed);
            EXPECT_EQ(f.events.back(), (InstallProgress{"install", "done", *c.done_note})) << c.installed;
        } else {
            ASSERT_FALSE(result.has_value()) << c.installed;
            EXPECT_EQ(result.error(), AppError::make("invalid_input", "已经安装的 Codex（" + c.installed +
                                                                          "）比这个安装包（26.1.2.0）新，不需要安装。"));
            EXPECT_EQ(f.events, (Events{kUnpackDoing, kUnpackDone, kVerifyDoing, kVerifyDone, kInstallFail}));
            EXPECT_EQ(f.ps.calls().size(), 1u);
        }
        // The staging area is emptied both on success and on refusal.
        EXPECT_TRUE(f.staging_empty()) << c.installed;
    }
}

TEST(InstallCodex, PackagesRefusedWhileUnpacking) {
    const auto& p = Packages::get();
    struct Case {
        const char* name;
        fs::path package;
        std::string message;
    };
    // Each case is refused during unpacking, before any script run.
    const Case cases[] = {
        {"MSIX one byte under 50 MiB", p.small, std::string(kNotOfficialPackage)},
        {"no MSIX", p.no_msix, std::string(kNotOfficialPackage)},
        {"package name in lower case", p.lower_case, std::string(kNotOfficialPackage)},
        {"MSIX without a manifest", p.no_manifest, std::string(kNotOfficialPackage)},
        {"truncated download", p.truncated, std::string(kDamagedArchive)},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        f.script_succeeds();
        auto result = f.install(c.package);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), AppError::make("invalid_input", c.message)) << c.name;
        // The unpack fail event carries the same message as the returned error.
        EXPECT_EQ(f.events, (Events{kUnpackDoing, InstallProgress{"unpack", "fail", c.message}})) << c.name;
        EXPECT_TRUE(f.ps.calls().empty()) << c.name;
        EXPECT_TRUE(f.staging_empty()) << c.name;
        EXPECT_EQ(f.stored_codex_path(), std::nullopt);
    }
}

TEST(InstallCodex, ScriptOutcomesThatFail) {
    struct Case {
        const char* name;
        std::string verify;        // verify run's result file
        json::value install;       // install run's scenario
        AppError error;
        Events tail;
    };
    const std::string verified = R"({"ok":true,"version":"26.1.2.0"})";
    // A verify refusal is invalid_input and ends at kVerifyFail, falling back to a fixed text when
    // no message is given. Install-stage failures are io errors. "said visible but nothing there"
    // scripts no install key, so the folder stays empty. "ended without a result" reports the exit
    // code together with a line taken from the log.
    const Case cases[] = {
        {"verify refuses with a reason", R"({"ok":false,"message":"安装包不是 OpenAI 发布的那一个（签名的人不对）。"})",
         json::object{}, AppError::make("invalid_input", "安装包不是 OpenAI 发布的那一个（签名的人不对）。"),
         Events{kVerifyFail}},
        {"verify refuses without one", R"({"ok":false})", json::object{},
         AppError::make("invalid_input", "安装包没有通过验证，没有安装。"), Events{kVerifyFail}},
        {"install reports failure", verified,
         json::object{{"result", R"({"ok":false,"message":"安装没有成功。没有拿到管理员权限。 拒绝访问"})"}},
         AppError::make("io", "安装没有成功。没有拿到管理员权限。 拒绝访问"), Events{kVerifyDone, kInstallDoing, kInstallFail}},
        {"install reports failure without words", verified, json::object{{"result", R"({"ok":false})"}},
         AppError::make("io", "安装没有成功，请再试一次。"), Events{kVerifyDone, kInstallDoing, kInstallFail}},
        {"installed but not visible", verified,
         json::object{{"result", R"({"ok":true,"version":"26.1.2.0","visible":false})"}},
         AppError::make("io", "已经装到这台电脑上了，但当前账号还看不到它。请把电脑重启一次，再打开 Vorn。"),
         Events{kVerifyDone, kInstallDoing, kInstallFail}},
        {"said visible but nothing there", verified,
         json::object{{"result", R"({"ok":true,"version":"26.1.2.0","visible":true})"}},
         AppError::make("io", "安装程序说装好了，但软件还没找到它。请点“重新检查”；还不行就把电脑重启一次。"),
         Events{kVerifyDone, kInstallDoing, kInstallFail}},
        {"ended without a result", verified,
         json::object{{"log", "① 验证安装包…\r\n安装程序出错：部署服务不存在\r\n"}, {"exit", 1}},
         AppError::make("io", "安装没有完成（安装程序异常结束，代码 1）。安装程序出错：部署服务不存在"),
         Events{kVerifyDone, kInstallDoing, kInstallFail}},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        f.verify_says(c.verify);
        // The verify cases give the install run an empty scenario, because the install run is
        // never reached.
        f.ps.scenario("install", c.install);
        auto result = f.install(Packages::get().good);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        // Every case first passes unpacking and starts verification.
        Events expected{kUnpackDoing, kUnpackDone, kVerifyDoing};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(f.events, expected) << c.name;
        EXPECT_TRUE(f.staging_empty()) << c.name;
        EXPECT_EQ(f.stored_codex_path(), std::nullopt) << c.name;
    }
}

TEST(InstallCodex, RefusedBeforeAnythingIsSent) {
    {
        InstallFixture f;
        // Clearing development_build alone triggers the sandbox refusal.
        f.options.development_build = false;
        EXPECT_EQ(f.install(Packages::get().good).error(),
                  AppError::make("sandbox_guard", "沙盒模式不会真的往这台电脑上安装 Codex。"));
        EXPECT_TRUE(f.events.empty());
    }
    {
        InstallFixture f;
        // The same fixture is used for both refusals, so the empty events and calls afterwards
        // cover both calls.
        EXPECT_EQ(f.install(f.home / "gone.zip").error(), AppError::make("not_found", "找不到这个安装包，它可能被移走了。"));
        testing::write_file(f.home / "notes.txt", "x");
        EXPECT_EQ(f.install(f.home / "notes.txt").error().code, "invalid_input");
        EXPECT_TRUE(f.events.empty());
        EXPECT_TRUE(f.ps.calls().empty());
    }
}

TEST(InstallCodex, CleanUpsStayInsideTheirFolders) {
    InstallFixture f;
    const fs::path outside = f.ps.tmp / "outside";
    testing::write_file(outside / "precious.txt", "keep");
    // A link planted in the staging root, pointing at a folder elsewhere.
    fs::create_directories(f.staging_root());
    // The planted link must be removed as a name without following it into outside.
    fs::create_directory_symlink(outside, f.staging_root() / "planted");

    // A package in the download folder is deleted after it was installed...
    const fs::path downloads = f.app_home / "downloads.noindex";
    fs::create_directories(downloads);
    // A package inside downloads.noindex is deleted after a successful install, while the one in
    // the first test, which lies elsewhere, is kept.
    fs::copy_file(Packages::get().good, downloads / "Codex.zip");
    f.script_succeeds();
    ASSERT_TRUE(f.install(downloads / "Codex.zip").has_value());
    EXPECT_FALSE(fs::exists(downloads / "Codex.zip"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.staging_root() / "planted")));
    EXPECT_EQ(testing::read_file(outside / "precious.txt"), "keep");

    // ...but a path that only seems to lie there ("..") or a link out of it never sends a delete elsewhere.
    fs::copy_file(Packages::get().good, f.app_home / "Codex-elsewhere.zip");
    fs::copy_file(Packages::get().good, outside / "Codex-linked.zip");
    fs::create_symlink(outside / "Codex-linked.zip", downloads / "Codex-link.zip");
    // The first path is lexically under downloads but resolves to app_home; the second is a link
    // inside downloads pointing at outside. Both targets must survive. Each loop clears events and
    // removes the installed folder so every install starts fresh.
    for (const fs::path& package : {downloads / ".." / "Codex-elsewhere.zip", downloads / "Codex-link.zip"}) {
        f.events.clear();
        fs::remove_all(f.codex);
        ASSERT_TRUE(f.install(package).has_value()) << package;
    }
    EXPECT_TRUE(fs::exists(f.app_home / "Codex-elsewhere.zip"));
    EXPECT_TRUE(fs::exists(outside / "Codex-linked.zip"));
    EXPECT_EQ(testing::read_file(outside / "precious.txt"), "keep");

    // A staging root that is itself a link elsewhere: only the link goes.
    fs::remove_all(f.staging_root());
    // Here the staging root itself is a link to outside.
    fs::create_directory_symlink(outside, f.staging_root());
    fs::remove_all(f.codex);
    ASSERT_TRUE(f.install(Packages::get().good).has_value());
    EXPECT_EQ(testing::read_file(outside / "precious.txt"), "keep");
    // After the install the root is no longer a link, and outside keeps its file.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(f.staging_root())));
}

TEST(InstallCodex, ARunningCodexIsClosedAndStartedAgainAfterAFailure) {
    InstallFixture f;
    testing::make_codex_folder(f.codex, "26.1.1.0", true);
    std::vector<std::string> log;
    ASSERT_TRUE(codex_app::start_codex_app(*f.ps.platform, f.codex, log, *f.clock).has_value());
    const auto before = codex_app::list_codex_processes(*f.ps.platform, f.codex, true);
    ASSERT_EQ(before.size(), 1u);

    f.verify_says(R"({"ok":false,"message":"不是原版"})");
    // A verify refusal closes the running instance and then starts it again, which shows up as a
    // new pid.
    ASSERT_FALSE(f.install(Packages::get().good).has_value());
    const auto after = codex_app::list_codex_processes(*f.ps.platform, f.codex, true);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].pid, before[0].pid);

    // After a success it stays closed.
    f.script_succeeds();
    ASSERT_TRUE(f.install(Packages::get().good).has_value());
    // After a successful install nothing is restarted.
    EXPECT_TRUE(codex_app::list_codex_processes(*f.ps.platform, f.codex, true).empty());
}

TEST(InstallCodex, VersionComponentsTable) {
    struct Case {
        const char* version;
        std::vector<std::uint64_t> parts;
    };
    // A part is parsed as its leading digits, so "0-beta" gives 0. A part with no digits, an empty
    // part, or an empty string gives 0. A value over the uint64 maximum also becomes 0, while the
    // maximum itself is kept.
    const Case cases[] = {
        {"26.1111.1", {26, 1111, 1}}, {"2.0-beta", {2, 0}},  {"a.1", {0, 1}},  {"", {0}},
        {"1..2", {1, 0, 2}},          {"18446744073709551616.1", {0, 1}}, {"18446744073709551615", {18446744073709551615ull}},
    };
    for (const auto& c : cases) EXPECT_EQ(version_components(c.version), c.parts) << c.version;
    EXPECT_GT(compare_versions("1.2.10", "1.2.9"), 0);
    // Comparing part by part, the extra trailing 0 makes the longer version newer.
    EXPECT_GT(compare_versions("26.1111.0", "26.1111"), 0);
    EXPECT_EQ(compare_versions("2.0-beta", "2.0"), 0);
    EXPECT_LT(compare_versions("1.9", "1.10"), 0);
}

TEST(InstallCodex, StartUpPruningOfOldStagingEntries) {
    testing::TempDir tmp;
    const fs::path root = tmp / "install-staging.noindex";
    testing::write_file(root / "old" / "kit" / "a.msix", "x");
    testing::write_file(root / "new" / "kit" / "a.msix", "x");
    testing::write_file(tmp / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink(tmp / "outside", root / "link");
    const auto now = fs::file_time_type::clock::now();
    // Only the folder's own time is set back 25 hours while its contents stay fresh, yet the whole
    // folder goes, so age is judged by the top-level entry. 86,400 seconds is one day.
    fs::last_write_time(root / "old", now - std::chrono::hours(25));
    prune_old_entries(root, now, 86'400);
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_TRUE(fs::exists(root / "new" / "kit" / "a.msix"));
    // The link's target is never entered, so its file survives the pruning.
    EXPECT_EQ(testing::read_file(tmp / "outside" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace vorn::install_win
