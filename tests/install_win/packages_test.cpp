// Offline packages on disk: what a path is, and which packages each folder offers.
#include "install_win/packages.hpp"

#include "service/service.hpp"

#include "fakes/fake_codex_platform.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/fake_windows_programs.hpp"
#include "fakes/files.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

// Each entry in the temporary folder is inspected as if the user had picked it. The table covers
// accepted zip, dmg and app bundles and every refusal. The expected values show that the extension
// check ignores case (Codex.DMG) and that a regular file's size is its byte count.
TEST(OfflinePackages, InspectTable) {
    testing::TempDir tmp;
    testing::FakeCodexPlatform platform;
    testing::write_file(tmp / "Codex.zip", "12345");
    testing::write_file(tmp / "Codex.DMG", "12");
    testing::write_file(tmp / "notes.txt", "x");
    testing::write_file(tmp / "noext", "x");
    fs::create_directories(tmp / "folder.zip");
    testing::make_codex_folder(tmp / "ChatGPT.app", "26.1.2.0", false);
    fs::create_directories(tmp / "Empty.app");
    // The link keeps its own name and path in the expected result but reports the 5 bytes of
    // Codex.zip, so inspection follows the link to get the size.
    fs::create_symlink(tmp / "Codex.zip", tmp / "link.zip");

    // A case with a package must be accepted with exactly that value; a case without one must be
    // refused with the error code given.
    struct Case {
        const char* name;
        std::optional<CodexPackage> package;
        const char* error;  // code when refused
    };
    // Expected values use the full path as a string and the bare file name as the display name.
    // The source is PackageSource::picked, which is the source passed in below and simply echoed
    // back.
    auto pkg = [&](const char* name, std::uint64_t size, PackageKind kind) {
        return CodexPackage{(tmp / name).string(), name, size, kind, PackageSource::picked};
    };
    // The folder made by make_codex_folder is accepted with size 0. An empty .app folder, a
    // directory whose name ends in .zip, other extensions and no extension are all refused as
    // invalid_input.
    const Case cases[] = {
        {"Codex.zip", pkg("Codex.zip", 5, PackageKind::zip), nullptr},
        {"Codex.DMG", pkg("Codex.DMG", 2, PackageKind::dmg), nullptr},
        {"link.zip", pkg("link.zip", 5, PackageKind::zip), nullptr},
        {"ChatGPT.app", pkg("ChatGPT.app", 0, PackageKind::app), nullptr},
        {"Empty.app", std::nullopt, "invalid_input"},
        {"folder.zip", std::nullopt, "invalid_input"},
        {"notes.txt", std::nullopt, "invalid_input"},
        {"noext", std::nullopt, "invalid_input"},
        {"gone.zip", std::nullopt, "not_found"},
    };
    for (const auto& c : cases) {
        auto got = inspect_codex_package(platform, tmp / c.name, PackageSource::picked);
        if (c.package) {
            // ASSERT stops the whole test at the first failing case; the error is streamed so its
            // reason appears in the output.
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.package) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().code, c.error) << c.name;
            // Only not_found carries kPackageGone; every other refusal in the table shares the
            // kNotAPackage message. c.error is turned into std::string because comparing two const
            // char* would compare pointers.
            EXPECT_EQ(got.error().message, std::string(c.error == std::string("not_found") ? kPackageGone : kNotAPackage));
        }
    }
}

// The expected list shows the order. Folders come as bundled, then nearby, then the downloads
// folder under the home path, and files are newest first inside each folder, so anything.zip comes
// last although it is the oldest file.
TEST(OfflinePackages, FoldersAreListedInOrderNewestFirst) {
    testing::TempDir tmp;
    const fs::path bundled = tmp / "codex-package";
    const fs::path nearby = tmp / "nearby";
    const auto now = fs::file_time_type::clock::now();
    // Each file holds the three bytes "zip", which later appear as sizeBytes 3, and its
    // modification time is set age_hours before now.
    auto file = [&](const fs::path& path, int age_hours) {
        testing::write_file(path, "zip");
        fs::last_write_time(path, now - std::chrono::hours(age_hours));
    };
    file(bundled / "Setup-old.zip", 5);  // any name in the bundled folder
    file(bundled / "Setup-new.zip", 1);
    // vorn-tool.zip and .hidden.zip are absent from the expected list even though they are as new
    // as Setup-new.zip.
    file(bundled / "vorn-tool.zip", 1);
    file(bundled / ".hidden.zip", 1);
    file(nearby / "ChatGPT-x64.zip", 3);
    file(nearby / "other.zip", 1);  // names without codex or chatgpt are left out here
    // Codex.zip.part has a matching name but not a package extension, so it is left out.
    file(nearby / "Codex.zip.part", 1);
    testing::make_codex_folder(nearby / "Codex.app", "26.1.2.0", false);  // folders are never listed

    service::ServiceConfig c;
    c.origin = "http://127.0.0.1:1";
    c.version = "1";
    c.paths = service::LauncherPaths{tmp / "home", tmp / "codex", tmp / "claude", true};
    c.secret_store = std::make_shared<testing::MemorySecretStore>();
    c.api_client = std::make_shared<testing::FakeHttpClient>();
    c.download_client = std::make_shared<testing::FakeHttpClient>();
    // The flag paired with each folder is false for bundled and true for nearby; in the expected
    // list only nearby drops other.zip, whose name lacks codex or chatgpt.
    c.package_dirs = {{bundled, false}, {nearby, true}};
    c.codex_platform = std::make_shared<testing::FakeCodexPlatform>();
    // value() assumes opening succeeds; nothing below can run on a service that failed to open.
    auto service = service::open_service(std::move(c)).value();
    // This file is written after the service opened and is still listed, so the downloads folder
    // is scanned when list_local_packages runs, not when the service opens.
    file(tmp / "home" / "downloads.noindex" / "anything.zip", 9);

    std::vector<std::pair<std::string, PackageSource>> listed;
    for (const auto& p : list_local_packages(*service)) listed.emplace_back(p.name, p.source);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, PackageSource>>{
                          {"Setup-new.zip", PackageSource::bundled},
                          {"Setup-old.zip", PackageSource::bundled},
                          {"ChatGPT-x64.zip", PackageSource::nearby},
                          {"anything.zip", PackageSource::downloaded},
                      }));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(scan_codex_package_dir(*service->codex_platform, tmp / "missing", PackageSource::nearby, true).empty());

    // back() is anything.zip, the last listed. The expected path goes through json::quoted, so
    // backslashes and other characters in the temporary path are escaped the same way the writer
    // escapes them.
    const auto json = codex_package_to_json(list_local_packages(*service).back());
    EXPECT_EQ(json::write_compact(json),
              "{\"path\":" + json::quoted((tmp / "home" / "downloads.noindex" / "anything.zip").string()) +
                  ",\"name\":\"anything.zip\",\"sizeBytes\":3,\"kind\":\"zip\",\"source\":\"downloaded\"}");
}

}  // namespace
}  // namespace vorn::install_win
