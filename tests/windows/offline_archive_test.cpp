// The offline package reader of the Windows build against archives Python's
// zipfile and the zip program made for this run (make-fixtures): the same
// outcomes and errors as the libzip form.
#include "install_win/offline_archive.hpp"
#include "windows/zip_reader.hpp"

#include "windows/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;
using testing::fixture;

// Each test gets a fresh output folder with a Chinese name in the temp directory. It is removed
// before and after the test, so the write side uses non-ASCII paths as well.
class OfflineArchive : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = fs::temp_directory_path() / fs::u8path("vorn 解包测试");
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    void TearDown() override { fs::remove_all(out_); }
    // Returns the whole file. A file that does not exist reads as an empty string.
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path out_;
};

TEST_F(OfflineArchive, EntriesAndTheirOutcomes) {
    const fs::path archive = fixture("zip/包/Codex.zip");
    const fs::path out = out_ / fs::u8path("许可.xml");

    auto licence = open_offline_package(archive, "ChatGPT-License.xml", out, 2'097'152);
    ASSERT_TRUE(licence) << licence.error();
    // A found entry gives {false, byte count}. The loop below shows an absent entry gives {true,
    // 0}.
    EXPECT_EQ(*licence, (EntryOutcome{false, 10}));
    EXPECT_EQ(read(out), "<License/>");

    auto msix = open_offline_package(archive, "ChatGPT-x64.msix", out_ / "m.msix", 4'294'967'296);
    ASSERT_TRUE(msix) << msix.error();
    EXPECT_EQ(*msix, (EntryOutcome{false, 2'300'000}));
    // The first 300,000 bytes are not compared. From that point the file must hold 2,000,000 'a'
    // characters.
    EXPECT_EQ(read(out_ / "m.msix").substr(300'000), std::string(2'000'000, 'a'));

    auto chinese = open_offline_package(archive, "说明.txt", out_ / "n.txt", 100);
    ASSERT_TRUE(chinese) << chinese.error();
    EXPECT_EQ(read(out_ / "n.txt"), "中文名字");

    // Names must match exactly. A different letter case, a folder with or without its slash, and
    // the empty name all count as absent.
    for (const char* absent : {"missing.msix", "chatgpt-license.xml", "folder/", "folder", ""}) {
        auto got = open_offline_package(archive, absent, out_ / "absent", 100);
        ASSERT_TRUE(got) << absent;
        EXPECT_EQ(*got, (EntryOutcome{true, 0})) << absent;
    }
    // An absent entry writes no output file.
    EXPECT_FALSE(fs::exists(out_ / "absent"));

    // A limit of exactly the size passes; one byte less refuses and leaves no file.
    EXPECT_EQ(open_offline_package(archive, "big.bin", out, 5000).value(), (EntryOutcome{false, 5000}));
    auto too_big = open_offline_package(archive, "big.bin", out_ / "big.out", 4999);
    ASSERT_FALSE(too_big);
    // Refusal uses AppError invalid_input with kEntryTooLarge, and the partial file is removed.
    EXPECT_EQ(too_big.error(), AppError::make("invalid_input", kEntryTooLarge));
    EXPECT_FALSE(fs::exists(out_ / "big.out"));
}

TEST_F(OfflineArchive, Zip64AndLegacyNamesAreRead) {
    std::string expected;
    // The expected content is bytes 0 to 255 repeated 4,000 times: 1,024,000 bytes, within the
    // 2,000,000 limit.
    for (int i = 0; i < 4000; ++i) {
        for (int b = 0; b < 256; ++b) expected += static_cast<char>(b);
    }
    auto wide = open_offline_package(fixture("zip/zip64.zip"), "ChatGPT-x64.msix", out_ / "z.msix", 2'000'000);
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(wide->size, expected.size());
    EXPECT_EQ(read(out_ / "z.msix"), expected);

    // The legacy name is requested in UTF-8 and must be found, with 11 bytes written.
    auto legacy = open_offline_package(fixture("zip/legacy.zip"), "\xC3\x87.txt", out_ / "l.txt", 100);
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(*legacy, (EntryOutcome{false, 11}));
}

TEST_F(OfflineArchive, BrokenArchivesAndLyingHeaders) {
    struct Case {
        const char* file;
        const char* entry;
        std::uint64_t largest;
        AppError error;
    };
    // Truncated, non-zip, damaged and locked archives all give this same error. A missing file is
    // not_found with its own message.
    const AppError damaged = AppError::make("invalid_input", kDamagedArchive);
    const Case cases[] = {
        {"zip/missing.zip", "ChatGPT-x64.msix", 10'000'000, AppError::make("not_found", "找不到这个安装包，它可能被移走了。")},
        {"zip/truncated.zip", "ChatGPT-x64.msix", 10'000'000, damaged},
        {"zip/text.zip", "ChatGPT-x64.msix", 10'000'000, damaged},
        {"zip/damaged.zip", "ChatGPT-x64.msix", 10'000'000, damaged},
        {"zip/locked.zip", "ChatGPT-x64.msix", 10'000'000, damaged},
        // Declares 10 bytes, holds 5,000: the copy stops one byte past the limit.
        {"zip/lying.zip", "big.bin", 100, AppError::make("invalid_input", kEntryTooLarge)},
    };
    // Every case must fail with exactly its error and leave no out.bin behind.
    for (const auto& c : cases) {
        auto got = open_offline_package(fixture(c.file), c.entry, out_ / "out.bin", c.largest);
        ASSERT_FALSE(got) << c.file;
        EXPECT_EQ(got.error(), c.error) << c.file;
        EXPECT_FALSE(fs::exists(out_ / "out.bin")) << c.file;
    }
}

TEST(ZipReader, ReadsAtMostOneBytePastTheLimitAndDecodesCodePage437) {
    auto archive = platform::win::ZipArchive::open(fixture("zip/lying.zip"));
    ASSERT_TRUE(archive);
    const auto* big = archive->find("big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 10u);
    std::uint64_t seen = 0;
    // The callback counts each piece and returns true so copying continues. Only extract's own
    // limit stops it.
    auto copied = archive->extract(*big, 100, [&](std::string_view piece) { return (seen += piece.size()), true; });
    ASSERT_TRUE(copied);
    // The header says 10 bytes, but with a limit of 100 extract delivers 101 bytes, one past the
    // limit, and then stops. One extra byte is enough to detect an entry that is too large.
    EXPECT_EQ(*copied, 101u);
    EXPECT_EQ(seen, 101u);

    // Checks conversion of a sample byte string from code page 437 to the given UTF-8 bytes.
    EXPECT_EQ(platform::win::cp437_to_utf8("a\x80\x9B\xE1\xFE"), "a\xC3\x87\xC2\xA2\xC3\x9F\xE2\x96\xA0");
}

}  // namespace
}  // namespace vorn::install_win
