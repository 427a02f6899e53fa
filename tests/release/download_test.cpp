#include "release/download.hpp"

#include "release/manifest.hpp"
#include "release_support.hpp"
#include "fakes/fake_links.hpp"
#include "util/encoding.hpp"
#include "util/utf8.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace vorn::release {
namespace {

namespace fs = std::filesystem;
using test::ReleaseFixture;
using Progress = std::pair<std::uint64_t, std::uint64_t>;

// 300 KiB of varied bytes: several chunks per response.
std::string package_bytes() {
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

struct DownloadFixture : ReleaseFixture {
    std::string bytes = package_bytes();
    std::vector<Progress> progress;
    fs::path folder = tmp / "app-home" / "downloads.noindex";

    // Publishes a manifest for Codex.zip with these addresses (relative to the base).
    void publish(const std::vector<std::string>& urls, std::optional<std::string> sha = std::nullopt,
                 std::optional<std::uint64_t> size = std::nullopt) {
        std::string list;
        for (const auto& u : urls) list += (list.empty() ? "\"" : ",\"") + u + "\"";
        host.put("/releases/codex.json",
                 R"({"schema":1,"codex":{"win-x64":{"version":"26.1","file":"Codex.zip","size":)" +
                     std::to_string(size.value_or(bytes.size())) + R"(,"sha256":")" +
                     sha.value_or(encoding::sha256_hex(bytes)) + R"(","urls":[)" + list + "]}}}",
                 "application/json");
    }

    Result<fs::path> download() {
        return download_package(*service, [this](std::uint64_t r, std::uint64_t t) { progress.emplace_back(r, t); });
    }

    std::vector<std::string> ranges(std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& r : host.requests_to(path)) out.push_back(r.header("Range"));
        return out;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

void expect_ordered(const std::vector<Progress>& progress, std::uint64_t total) {
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, total);
        EXPECT_LE(progress[i].first, total);
    }
    EXPECT_EQ(progress.back(), Progress(total, total));
}

TEST(PackageDownload, FreshDownloadVerifiesAndReportsProgressInOrder) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, f.folder / "Codex.zip");
    EXPECT_EQ(testing::read_file(*path), f.bytes);
    EXPECT_EQ(f.files(), std::vector<std::string>{"Codex.zip"});
    EXPECT_EQ(f.ranges("/releases/pkg/Codex.zip"), std::vector<std::string>{""});
    EXPECT_EQ(f.host.requests_to("/releases/pkg/Codex.zip")[0].header("User-Agent"), "VornCodexLauncher/9.9.9");
    expect_ordered(f.progress, f.bytes.size());
    EXPECT_EQ(f.progress.front(), Progress(0, f.bytes.size()));
    for (std::size_t i = 1; i < f.progress.size(); ++i) EXPECT_GE(f.progress[i].first, f.progress[i - 1].first);
    EXPECT_FALSE(f.service->download_in_progress.load());
}

TEST(PackageDownload, CutHalfWayResumesWithRange) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    const std::uint64_t half = f.bytes.size() / 2;
    f.host.cut_next("/releases/pkg/Codex.zip", 1, half);
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(f.ranges("/releases/pkg/Codex.zip"),
              (std::vector<std::string>{"", "bytes=" + std::to_string(half) + "-"}));
    EXPECT_EQ(encoding::sha256_hex(testing::read_file(*path)), encoding::sha256_hex(f.bytes));
    // The second response starts its progress at the resume point.
    const auto resumed = std::find(f.progress.begin(), f.progress.end(), Progress(half, f.bytes.size()));
    EXPECT_NE(resumed, f.progress.end());
    expect_ordered(f.progress, f.bytes.size());
}

TEST(PackageDownload, ResumesAPartialFileFromAnEarlierRun) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    testing::write_file(f.folder / "Codex.zip.part", f.bytes.substr(0, 1000));
    testing::write_file(f.folder / "old-Codex.zip", "stale");
    fs::create_directories(f.folder / "keep-me");
    ASSERT_TRUE(f.download().has_value());
    EXPECT_EQ(f.ranges("/releases/pkg/Codex.zip"), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(f.progress.front(), Progress(1000, f.bytes.size()));
    EXPECT_EQ(f.files(), (std::vector<std::string>{"Codex.zip", "keep-me"}));
}

TEST(PackageDownload, ServerIgnoringRangeRestartsFromZero) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    f.host.ignore_range("/releases/pkg/Codex.zip");
    testing::write_file(f.folder / "Codex.zip.part", std::string(5000, 'x'));  // not even the right bytes
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(f.ranges("/releases/pkg/Codex.zip"), std::vector<std::string>{"bytes=5000-"});
    EXPECT_EQ(f.progress.front(), Progress(0, f.bytes.size()));
    EXPECT_EQ(testing::read_file(*path), f.bytes);
}

TEST(PackageDownload, SizeAndDigestMismatchesRemoveTheFile) {
    struct Case {
        const char* name;
        std::string served;
        AppError error;
    };
    const std::string bytes = package_bytes();
    std::string tampered = bytes;
    tampered[1234] ^= 0x55;
    const Case cases[] = {
        {"one byte more", bytes + "!", AppError::make("server", kLargerThanPublished)},
        {"same size, other bytes", tampered, AppError::make("invalid_input", kDigestMismatch)},
    };
    for (const auto& c : cases) {
        DownloadFixture f;
        f.publish({"pkg/Codex.zip"});
        f.host.put("/releases/pkg/Codex.zip", c.served);
        auto path = f.download();
        ASSERT_FALSE(path.has_value()) << c.name;
        EXPECT_EQ(path.error(), c.error) << c.name;
        EXPECT_TRUE(f.files().empty()) << c.name;
        EXPECT_EQ(f.host.requests_to("/releases/pkg/Codex.zip").size(), 1u) << c.name;
        EXPECT_FALSE(f.service->download_in_progress.load());
    }
}

TEST(PackageDownload, VerifiedPackageOnDiskNeedsNoRequest) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    testing::write_file(f.folder / "Codex.zip", f.bytes);
    testing::write_file(f.folder / "Codex.zip.part", "left over");
    testing::write_file(f.folder / "other.txt", "x");
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(f.host.requests_to("/releases/pkg/Codex.zip").empty());
    EXPECT_EQ(f.progress, std::vector<Progress>{Progress(f.bytes.size(), f.bytes.size())});
    EXPECT_EQ(f.files(), std::vector<std::string>{"Codex.zip"});

    // The same length with a wrong digest is thrown away and fetched again.
    testing::write_file(f.folder / "Codex.zip", std::string(f.bytes.size(), 'z'));
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    ASSERT_TRUE(f.download().has_value());
    EXPECT_EQ(testing::read_file(f.folder / "Codex.zip"), f.bytes);
}

TEST(PackageDownload, AddressFailoverAndTheLastError) {
    DownloadFixture f;
    f.publish({"a/Codex.zip", "b/Codex.zip", "c/Codex.zip"});
    // a: a 206 for the wrong start; b: drops after some bytes three times; c: serves the file.
    testing::write_file(f.folder / "Codex.zip.part", f.bytes.substr(0, 100));
    f.host.fixed("/releases/a/Codex.zip", 206, {{"Content-Range", "bytes 0-99/100"}}, f.bytes.substr(0, 100));
    f.host.put("/releases/b/Codex.zip", f.bytes);
    f.host.cut_next("/releases/b/Codex.zip", 3, 1000);
    f.host.put("/releases/c/Codex.zip", f.bytes);
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(f.ranges("/releases/a/Codex.zip"), std::vector<std::string>{"bytes=100-"});
    EXPECT_EQ(f.ranges("/releases/b/Codex.zip"), (std::vector<std::string>{"", "bytes=1000-", "bytes=2000-"}));
    EXPECT_EQ(f.ranges("/releases/c/Codex.zip"), std::vector<std::string>{"bytes=3000-"});
    EXPECT_EQ(testing::read_file(*path), f.bytes);

    DownloadFixture g;
    g.publish({"x/Codex.zip", "y/Codex.zip"});
    g.host.fixed("/releases/x/Codex.zip", 206, {}, "");
    g.host.fixed("/releases/y/Codex.zip", 404, {}, "");
    auto failed = g.download();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AppError::make("server", "下载处暂时取不到安装包（HTTP 404）。"));
}

TEST(PackageDownload, RangeNotSatisfiableStartsOverOnce) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes.substr(0, 500), "application/octet-stream");
    testing::write_file(f.folder / "Codex.zip.part", std::string(600, 'q'));
    // The host holds only 500 bytes: 416 to the ranged request, then 500 bytes that end short.
    auto path = f.download();
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(f.ranges("/releases/pkg/Codex.zip"), (std::vector<std::string>{"bytes=600-", ""}));
    EXPECT_EQ(path.error(), AppError::make("network", kDownloadInterrupted));

    DownloadFixture g;
    g.publish({"pkg/Codex.zip"});
    g.host.fixed("/releases/pkg/Codex.zip", 416, {}, "");
    testing::write_file(g.folder / "Codex.zip.part", "abc");
    auto refused = g.download();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::make("server", "下载处暂时取不到安装包（HTTP 416）。"));
    EXPECT_FALSE(fs::exists(g.folder / "Codex.zip.part"));
}

TEST(PackageDownload, OneAtATimeAndCancel) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);

    f.service->download_in_progress.store(true);
    EXPECT_EQ(f.download().error(), AppError::make("invalid_input", kAlreadyDownloading));
    EXPECT_TRUE(f.service->download_in_progress.load());  // still the running download's
    f.service->download_in_progress.store(false);

    // A cancel from before the download has no effect.
    f.service->download_cancel.store(true);
    // Cancel once the first bytes are on disk: the partial file stays for the next run.
    auto cancelled = download_package(*f.service, [&](std::uint64_t received, std::uint64_t) {
        if (received > 0) f.service->download_cancel.store(true);
    });
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), AppError::make("cancelled", kDownloadCancelled));
    const auto kept = is_plain_file(f.folder / "Codex.zip.part");
    ASSERT_TRUE(kept.has_value());
    EXPECT_GT(*kept, 0u);
    EXPECT_LT(*kept, f.bytes.size());

    auto resumed = f.download();
    ASSERT_TRUE(resumed.has_value()) << resumed.error();
    EXPECT_EQ(f.ranges("/releases/pkg/Codex.zip").back(), "bytes=" + std::to_string(*kept) + "-");
    EXPECT_EQ(testing::read_file(*resumed), f.bytes);
}

TEST(PackageDownload, ALinkUnderThePartialNameIsNeverWrittenThrough) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    testing::write_file(f.tmp / "precious.txt", "keep");
    fs::create_directories(f.folder);
    fs::create_symlink(f.tmp / "precious.txt", f.folder / "Codex.zip.part");
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(testing::read_file(f.tmp / "precious.txt"), "keep");
    EXPECT_EQ(testing::read_file(*path), f.bytes);
}

// The same guard as the system reports it, on either system: a second name
// for the file (a hard link, which Wine makes) taken for a link or junction.
// Writing through it would overwrite the file elsewhere.
TEST(PackageDownload, AnEntryTheSystemReportsAsALinkIsRemovedBeforeWriting) {
    DownloadFixture f;
    testing::FakeLinks links;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    testing::write_file(f.tmp / "precious.txt", "keep");
    fs::create_directories(f.folder);
    fs::create_hard_link(f.tmp / "precious.txt", f.folder / "Codex.zip.part");
    links.add(f.folder / "Codex.zip.part");
    auto path = f.download();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(testing::read_file(f.tmp / "precious.txt"), "keep");
    EXPECT_EQ(testing::read_file(*path), f.bytes);
}

// The downloads folder itself is a link (a junction on Windows): pruning would
// delete every file of what it points at. The link goes as a link and the
// package lands in a real folder; a folder reported as a link that cannot be
// removed as one (as under Wine) refuses the download and is left whole.
TEST(PackageDownload, ADownloadsFolderThatIsALinkNeverLosesItsTargetsFiles) {
    {
        DownloadFixture f;
        testing::FakeLinks links;
        f.publish({"pkg/Codex.zip"});
        f.host.put("/releases/pkg/Codex.zip", f.bytes);
        testing::write_file(f.folder / "precious.txt", "keep");
        links.add(f.folder);
        auto refused = f.download();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, "io");
        EXPECT_NE(refused.error().message.find("是一个链接"), std::string::npos) << refused.error().message;
        EXPECT_EQ(f.files(), std::vector<std::string>{"precious.txt"});
        EXPECT_TRUE(f.host.requests_to("/releases/pkg/Codex.zip").empty());
    }
#ifndef _WIN32
    {
        DownloadFixture f;
        f.publish({"pkg/Codex.zip"});
        f.host.put("/releases/pkg/Codex.zip", f.bytes);
        testing::write_file(f.tmp / "elsewhere" / "precious.txt", "keep");
        fs::create_directories(f.folder.parent_path());
        fs::create_directory_symlink(f.tmp / "elsewhere", f.folder);
        auto path = f.download();
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_FALSE(fs::is_symlink(f.folder));
        EXPECT_EQ(f.files(), std::vector<std::string>{"Codex.zip"});
        EXPECT_EQ(testing::read_file(f.tmp / "elsewhere" / "precious.txt"), "keep");
    }
#endif
}

TEST(PackageDownload, NoPackageInTheManifest) {
    DownloadFixture f;
    f.host.put("/releases/codex.json", R"({"schema":1})", "application/json");
    EXPECT_EQ(f.download().error(), AppError::make("not_found", kNoOnlinePackage));
}

TEST(PackageDownload, InspectionRunsWhileTheFlagIsHeld) {
    DownloadFixture f;
    f.publish({"pkg/Codex.zip"});
    f.host.put("/releases/pkg/Codex.zip", f.bytes);
    bool held = false;
    auto path = download_package(*f.service, {}, [&](const fs::path&) -> Result<> {
        held = f.service->download_in_progress.load();
        return fail("invalid_input", "refused");
    });
    EXPECT_TRUE(held);
    EXPECT_EQ(path.error(), AppError::make("invalid_input", "refused"));
    EXPECT_FALSE(f.service->download_in_progress.load());
}

TEST(DownloadHelpers, ContentRangeStarts) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> start;
    };
    const Case cases[] = {
        {"bytes 1000-1999/5000", 1000},
        {"  bytes   1000 - 1999/5000 ", 1000},
        {"bytes +7-9/10", 7},
        {"bytes 0-0/1", 0},
        {"bytes 18446744073709551615-", 18446744073709551615ull},
        {"bytes 18446744073709551616-", std::nullopt},
        {"bytes */5000", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes ++5-9/10", std::nullopt},
        {"Bytes 5-9/10", std::nullopt},
        {"bytes", std::nullopt},
        {"items 5-9/10", std::nullopt},
        {"bytes 5", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.value), c.start) << c.value;
}

TEST(DownloadHelpers, AFileTheSystemReportsAsALinkIsNoPlainFile) {
    testing::TempDir tmp;
    testing::FakeLinks links;
    testing::write_file(tmp / "a.zip", "abc");
    testing::write_file(tmp / "link.zip", "abc");
    links.add(tmp / "link.zip");
    EXPECT_EQ(is_plain_file(tmp / "a.zip"), 3u);
    EXPECT_EQ(is_plain_file(tmp / "link.zip"), std::nullopt);
}

TEST(DownloadHelpers, PlainFilesAndPruning) {
    testing::TempDir tmp;
    testing::write_file(tmp / "a.zip", "abc");
    testing::write_file(tmp / "b.zip", "b");
    fs::create_directories(tmp / "sub");
    testing::write_file(tmp / "outside" / "target.txt", "keep");
#ifndef _WIN32  // mingw's library makes no links (AFileTheSystemReportsAsALinkIsNoPlainFile)
    fs::create_symlink(tmp / "outside" / "target.txt", tmp / "link.zip");
    EXPECT_EQ(is_plain_file(tmp / "link.zip"), std::nullopt);
#endif
    EXPECT_EQ(is_plain_file(tmp / "a.zip"), 3u);
    EXPECT_EQ(is_plain_file(tmp / "sub"), std::nullopt);
    EXPECT_EQ(is_plain_file(tmp / "missing"), std::nullopt);

    prune_downloads(tmp.path(), tmp / "sub" / ".." / "a.zip");
    EXPECT_TRUE(fs::exists(tmp / "a.zip"));
    EXPECT_FALSE(fs::exists(tmp / "b.zip"));
    EXPECT_TRUE(fs::is_directory(tmp / "sub"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link.zip")));
    EXPECT_EQ(testing::read_file(tmp / "outside" / "target.txt"), "keep");  // only the link went (if any)

    EXPECT_EQ(sha256_file(tmp / "a.zip", utf8::ascii_lower(encoding::sha256_hex("abc"))).value(), true);
    EXPECT_EQ(sha256_file(tmp / "a.zip", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD").value(), true);
    EXPECT_EQ(sha256_file(tmp / "a.zip", std::string(64, '0')).value(), false);
    EXPECT_EQ(sha256_file(tmp / "missing", std::string(64, '0')).error().code, "io");
}

}  // namespace
}  // namespace vorn::release
