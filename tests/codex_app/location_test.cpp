/*
 * Tests that locate the desktop app folder and migrate the model catalog entry in config.toml.
 * Each test builds a Service through `open()` on folders under a temporary directory, with a fixed
 * clock, an in-memory secret store and HTTP clients that make no network calls. It then calls
 * `detect_codex_app`, `set_codex_app_path` or `migrate_model_catalog`. The results are checked
 * against the launcher state (read under `lock_state`), state.json, config.toml, the backups
 * folder and the launcher log.
 */
#include "codex_app/location.hpp"

#include "service/service.hpp"

#include "fakes/manual_clock.hpp"
#include "fakes/fake_codex_platform.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include "fakes/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorn::service {
namespace {
namespace fs = std::filesystem;

// Lists every entry directly under `app_home/backups`, files and folders alike. The error-code
// overload of the iterator turns a missing backups folder into an empty list rather than an
// exception, which is what the "no backup made" checks rely on.
std::vector<fs::path> backups(const fs::path& app_home) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app_home / "backups", ec)) out.push_back(e.path());
    return out;
}

// Fixture shared by all tests here; `open()` must be called before `service` or `stored_path()` is
// used, and calling it again replaces the service on the same folders.
class CodexAppLocation : public ::testing::Test {
protected:
    testing::TempDir tmp;
    std::shared_ptr<testing::FakeCodexPlatform> platform = std::make_shared<testing::FakeCodexPlatform>();
    // The clock stays at this millisecond value unless a test moves it, so any time the service
    // records can be compared with exactly this number.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'800'000'000'000);
    std::shared_ptr<Service> service;

    // `isolate` is forwarded as `isolate_codex`; the first test passes its own candidate folders,
    // while the default nullopt leaves the service to search installed packages.
    void open(std::optional<std::vector<fs::path>> isolate = std::nullopt) {
        ServiceConfig c;
        c.origin = "http://127.0.0.1:3000";
        c.version = "1.0.0";
        c.paths = LauncherPaths{tmp / "app", tmp / "codex", tmp / "claude", true};
        c.secret_store = std::make_shared<testing::MemorySecretStore>();
        c.api_client = std::make_shared<testing::FakeHttpClient>();
        c.download_client = std::make_shared<testing::FakeHttpClient>();
        c.clock = clock;
        c.codex_platform = platform;
        c.isolate_codex = std::move(isolate);
        // `value()` makes the test fail with an exception if the service cannot be opened, so
        // later lines can use `service` without checks.
        service = open_service(std::move(c)).value();
    }
    fs::path config() const { return tmp / "codex" / "config.toml"; }
    // Takes the state lock before reading so the read does not race with the service's own writes
    // to `launcher_state`.
    std::optional<std::string> stored_path() {
        auto lock = service->lock_state();
        return service->state.launcher_state.codex_app_path;
    }
};

// Writes the two files that make a folder count as an unpacked app folder: `resources/app.asar`
// and the executable. The contents are placeholders; only the files' presence is relied on here.
void make_unpacked_codex(const fs::path& folder) {
    vorn::testing::write_file(folder / "resources" / "app.asar", "asar");
    vorn::testing::write_file(folder / "ChatGPT.exe", "MZ");
}

// A stored path whose folder no longer holds the app files is not used for detection, which falls
// back to the isolated candidate. The stored string is still left in the launcher state as it was.
TEST_F(CodexAppLocation, StoredFolderThatIsNoLongerCodexFallsBackButStaysStored) {
    make_unpacked_codex(tmp / "auto");
    fs::create_directories(tmp / "was-codex");
    open(std::vector<fs::path>{tmp / "auto"});
    {
        auto lock = service->lock_state();
        // Sets the stored path directly in state, bypassing `set_codex_app_path`, which would
        // refuse a folder with no app files.
        service->state.launcher_state.codex_app_path = (tmp / "was-codex").string();
    }
    const auto info = detect_codex_app(*service);
    EXPECT_EQ(info.source, codex_app::AppSource::auto_detected);
    EXPECT_EQ(info.folder, tmp / "auto");
    EXPECT_EQ(stored_path(), (tmp / "was-codex").string());

    // Without candidates of its own the service searches the installed packages (none here).
    open();
    EXPECT_EQ(detect_codex_app(*service), codex_app::CodexAppInfo{});
}

// A package folder carries a manifest naming its executable. Picking that executable stores the
// package root (the folder holding `AppxManifest.xml`), not the `app` subfolder it sits in, and
// detection then reports the manifest's version.
TEST_F(CodexAppLocation, PickingAFileStoresItsCodexFolder) {
    const fs::path pkg = tmp / "WindowsApps" / "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";
    vorn::testing::write_file(pkg / "AppxManifest.xml",
        "<Identity Name=\"OpenAI.Codex\" Version=\"26.1.0.0\"/><Application Id=\"App\" Executable=\"app\\ChatGPT.exe\"/>");
    vorn::testing::write_file(pkg / "app" / "ChatGPT.exe", "MZ");
    make_unpacked_codex(tmp / "portable");
    open();

    ASSERT_TRUE(set_codex_app_path(*service, pkg / "app" / "ChatGPT.exe").has_value());
    EXPECT_EQ(stored_path(), pkg.string());
    EXPECT_EQ(detect_codex_app(*service).version, "26.1.0.0");

    ASSERT_TRUE(set_codex_app_path(*service, tmp / "portable").has_value());
    EXPECT_EQ(stored_path(), (tmp / "portable").string());
    // Snapshot of the persisted state after the last accepted pick, so the refused pick below can
    // be shown to leave state.json byte-for-byte unchanged.
    const std::string saved = vorn::testing::read_file(tmp / "app" / "state.json");

    vorn::testing::write_file(tmp / "elsewhere" / "notes.txt", "x");
    // A file in a folder with neither a manifest nor the unpacked layout is refused with
    // `invalid_input`, and the stored path stays at the previous pick.
    auto refused = set_codex_app_path(*service, tmp / "elsewhere" / "notes.txt");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::make("invalid_input", "选的不是官方 Codex 桌面版。请选择 Codex 文件夹里的 ChatGPT.exe。"));
    EXPECT_EQ(stored_path(), (tmp / "portable").string());
    EXPECT_EQ(vorn::testing::read_file(tmp / "app" / "state.json"), saved);

    // Passing nullopt clears the stored path instead of validating anything.
    ASSERT_TRUE(set_codex_app_path(*service, std::nullopt).has_value());
    EXPECT_EQ(stored_path(), std::nullopt);
}

// A config that points the `vorn` provider at a catalog file, with comments that must survive
// edits. `CATALOG` is replaced per test by `managed_config`.
const char* kManagedConfig =
    "# mine\n"
    "model = \"gpt-5\"\n"
    "model_provider = \"vorn\"\n"
    "model_catalog_json = \"CATALOG\"\n"
    "# kept comment\n"
    "[model_providers.vorn]\n"
    "base_url = \"https://x/v1\"\n"
    "experimental_bearer_token = \"sk-1234567890\"\n";

std::string managed_config(const fs::path& catalog) {
    std::string text = kManagedConfig;
    // 7 is the length of "CATALOG"; only its first occurrence is replaced, and the path is
    // inserted without TOML escaping.
    text.replace(text.find("CATALOG"), 7, catalog.string());
    return text;
}

// When the named catalog file is missing, only the `model_catalog_json` line is removed, and
// comments and other lines keep their bytes. Exactly one backup is made, with reason
// `drop_missing_catalog`, holding the earlier text. `config_changed_at` is set to the clock's
// current value and a line is appended to launcher.log.
TEST_F(CodexAppLocation, DropsAnEntryWhoseCatalogFileIsGone) {
    open();
    const std::string before = managed_config(tmp / "codex" / "vorn-model-catalog.json");
    vorn::testing::write_file(config(), before);
    migrate_model_catalog(*service);

    std::string expected = before;
    const std::string line = "model_catalog_json = \"" + (tmp / "codex" / "vorn-model-catalog.json").string() + "\"\n";
    expected.erase(expected.find(line), line.size());
    EXPECT_EQ(vorn::testing::read_file(config()), expected);
    const auto made = backups(tmp / "app");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(vorn::testing::read_file(made[0] / "meta.json").find("\"reason\":\"drop_missing_catalog\""), std::string::npos);
    EXPECT_EQ(vorn::testing::read_file(made[0] / "config.toml"), before);
    {
        auto lock = service->lock_state();
        EXPECT_EQ(service->state.launcher_state.config_changed_at, 1'800'000'000'000u);
    }
    EXPECT_NE(vorn::testing::read_file(tmp / "app" / "logs" / "launcher.log").find("已把那一项拿掉"), std::string::npos);

    // Nothing more to do on the next start.
    migrate_model_catalog(*service);
    EXPECT_EQ(backups(tmp / "app").size(), 1u);
}

// Two cases leave config.toml untouched with no backup: the catalog file exists, or the entry
// belongs to a provider other than `vorn`, even though its file is missing.
TEST_F(CodexAppLocation, KeepsAnEntryWhoseFileExistsOrThatIsNotTheServices) {
    open();
    vorn::testing::write_file(tmp / "codex" / "vorn-model-catalog.json", "{}");
    const std::string present = managed_config(tmp / "codex" / "vorn-model-catalog.json");
    vorn::testing::write_file(config(), present);
    migrate_model_catalog(*service);
    EXPECT_EQ(vorn::testing::read_file(config()), present);

    std::string other = managed_config(tmp / "missing.json");
    // 23 is the length of `model_provider = "vorn"`, so the whole key-value text is swapped for
    // the `own` provider.
    other.replace(other.find("model_provider = \"vorn\""), 23, "model_provider = \"own\"");
    vorn::testing::write_file(config(), other);
    migrate_model_catalog(*service);
    EXPECT_EQ(vorn::testing::read_file(config()), other);
    EXPECT_TRUE(backups(tmp / "app").empty());
}

// A catalog still in the app home is moved to `vorn-model-catalog.json` in the codex home. The
// config is rewritten to name the new path, and one backup is made with reason `move_catalog`.
// Unlike the drop case, `config_changed_at` stays unset.
TEST_F(CodexAppLocation, MovesTheOldCatalogIntoCodexHome) {
    open();
    vorn::testing::write_file(tmp / "app" / "model-catalog.json", "{\"models\":[]}");
    vorn::testing::write_file(config(), managed_config(tmp / "app" / "model-catalog.json"));
    migrate_model_catalog(*service);

    const fs::path moved = tmp / "codex" / "vorn-model-catalog.json";
    EXPECT_EQ(vorn::testing::read_file(moved), "{\"models\":[]}");
    EXPECT_FALSE(fs::exists(tmp / "app" / "model-catalog.json"));
    EXPECT_EQ(vorn::testing::read_file(config()), managed_config(moved));
    const auto made = backups(tmp / "app");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(vorn::testing::read_file(made[0] / "meta.json").find("\"reason\":\"move_catalog\""), std::string::npos);
    auto lock = service->lock_state();
    EXPECT_FALSE(service->state.launcher_state.config_changed_at.has_value());
}

// The old catalog in the app home is only moved when the config names it; here the config names
// another file, so nothing moves and the config is unchanged.
TEST_F(CodexAppLocation, OldCatalogStaysWhenTheConfigurationNamesAnother) {
    open();
    vorn::testing::write_file(tmp / "app" / "model-catalog.json", "{}");
    vorn::testing::write_file(tmp / "codex" / "mine.json", "{}");
    const std::string text = managed_config(tmp / "codex" / "mine.json");
    vorn::testing::write_file(config(), text);
    migrate_model_catalog(*service);
    EXPECT_TRUE(fs::exists(tmp / "app" / "model-catalog.json"));
    EXPECT_EQ(vorn::testing::read_file(config()), text);
}

TEST_F(CodexAppLocation, SandboxGuardStopsBothPhasesOnTheRealCodexHome) {
    // The value is copied into a std::string before `setenv`, because the pointer `getenv` returns
    // may not stay valid after the environment changes.
    const char* old_home = std::getenv("CODEX_HOME");
    const std::optional<std::string> saved = old_home ? std::optional<std::string>(old_home) : std::nullopt;
    ::setenv("CODEX_HOME", (tmp / "codex").c_str(), 1);  // the "real" home is this temporary folder
    // With CODEX_HOME equal to the service's codex home, the guard must keep both migration steps
    // from running: the file is neither moved nor has its entry dropped. The environment is put
    // back at the end so later tests see the original value.
    open();
    vorn::testing::write_file(tmp / "app" / "model-catalog.json", "{}");
    const std::string text = managed_config(tmp / "app" / "model-catalog.json");
    vorn::testing::write_file(config(), text);
    fs::remove(tmp / "app" / "model-catalog.json");  // phase 2 would drop the entry
    migrate_model_catalog(*service);
    EXPECT_EQ(vorn::testing::read_file(config()), text);
    if (saved) {
        ::setenv("CODEX_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("CODEX_HOME");
    }
}

}  // namespace
}  // namespace vorn::service
