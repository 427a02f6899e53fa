// Taking one entry out of an offline package: bounded, streamed, and leaving
// nothing behind on failure.
#include "install_win/offline_archive.hpp"

#include "zip_builder.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;
using test::write_zip;

// Looking up an entry by name gives EntryOutcome{false, size} when the entry is found and written
// out. A missing name, a name that differs only in letter case, and a folder entry all give {true,
// 0}. For example, "<License/>" is 10 bytes, so the result is {false, 10}.
TEST(OfflineArchive, EntriesAndTheirOutcomes) {
    testing::TempDir tmp;
    const fs::path archive = tmp / "Codex.zip";
    write_zip(archive, {{"ChatGPT-License.xml", "<License/>", {}, false, false},
                        {"big.bin", std::string(5000, 'x'), {}, false, false},
                        {"folder/", "", {}, false, false}});
    const fs::path out = tmp / "out.bin";

    // The limit here is 2 MiB, far above the 10-byte entry, so only the lookup and the copy are
    // being tested.
    auto licence = open_offline_package(archive, "ChatGPT-License.xml", out, 2'097'152);
    EXPECT_EQ(licence.value(), (EntryOutcome{false, 10}));
    EXPECT_EQ(testing::read_file(out), "<License/>");

    EXPECT_EQ(open_offline_package(archive, "ChatGPT-x64.msix", tmp / "m", 100).value(), (EntryOutcome{true, 0}));
    EXPECT_EQ(open_offline_package(archive, "chatgpt-license.xml", tmp / "m", 100).value(), (EntryOutcome{true, 0}));
    EXPECT_EQ(open_offline_package(archive, "folder/", tmp / "m", 100).value(), (EntryOutcome{true, 0}));
    // None of the three lookups that find nothing create the output path, so a caller may pass any
    // target path without leaving stray files.
    EXPECT_FALSE(fs::exists(tmp / "m"));

    // A limit of exactly the size passes; one byte less refuses and leaves no file.
    EXPECT_EQ(open_offline_package(archive, "big.bin", out, 5000).value(), (EntryOutcome{false, 5000}));
    // The 5000-byte entry against a limit of 4999 is refused with kEntryTooLarge, and no partial
    // big.out is left behind.
    auto too_big = open_offline_package(archive, "big.bin", tmp / "big.out", 4999);
    EXPECT_EQ(too_big.error(), AppError::make("invalid_input", kEntryTooLarge));
    EXPECT_FALSE(fs::exists(tmp / "big.out"));
}

TEST(OfflineArchive, BrokenArchives) {
    testing::TempDir tmp;
    const fs::path good = tmp / "good.zip";
    // A single 400,000-byte entry gives truncation and corruption plenty of data to land in.
    write_zip(good, {{"ChatGPT-x64.msix", std::string(200'000, 'a') + std::string(200'000, 'b'), {}, false, false}});
    const std::string bytes = testing::read_file(good);
    testing::write_file(tmp / "truncated.zip", bytes.substr(0, bytes.size() / 2));
    testing::write_file(tmp / "text.zip", "just some text, not an archive");
    // The data of the one entry damaged in the middle: the CRC check catches it.
    std::string damaged = bytes;
    // The XOR with 0x5A changes bytes 100 to 399, and the size check keeps the loop inside the
    // buffer.
    for (std::size_t i = 100; i < 400 && i < damaged.size(); ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    testing::write_file(tmp / "damaged.zip", damaged);
    write_zip(tmp / "locked.zip", {{"ChatGPT-x64.msix", "secret data", {}, false, true}});

    struct Case {
        const char* file;
        AppError error;
    };
    // Only missing.zip is never written, so it alone gives not_found; every other broken input
    // shares kDamagedArchive.
    const Case cases[] = {
        {"missing.zip", AppError::make("not_found", "找不到这个安装包，它可能被移走了。")},
        {"truncated.zip", AppError::make("invalid_input", kDamagedArchive)},
        {"text.zip", AppError::make("invalid_input", kDamagedArchive)},
        {"damaged.zip", AppError::make("invalid_input", kDamagedArchive)},
        {"locked.zip", AppError::make("invalid_input", kDamagedArchive)},
    };
    for (const auto& c : cases) {
        // Every case writes to the same out.msix, so the existence check after each case shows
        // that nothing is left from that case.
        auto got = open_offline_package(tmp / c.file, "ChatGPT-x64.msix", tmp / "out.msix", 1'000'000);
        ASSERT_FALSE(got.has_value()) << c.file;
        EXPECT_EQ(got.error(), c.error) << c.file;
        EXPECT_FALSE(fs::exists(tmp / "out.msix")) << c.file;
    }
}

}  // namespace
}  // namespace vorn::install_win
