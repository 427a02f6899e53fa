/*
 * Tests for `guarded_write_config`, which writes new config text only if the file still matches
 * what was read. Before writing it saves a backup folder of the read bytes plus meta.json under
 * `app_home/backups`. It keeps the file's BOM and line ends, rewrites UTF-16 files as UTF-8, reads
 * the result back and restores on mismatch. It also prunes the backup folders to the thirty
 * newest. Each test reads the file with `read_config_text`, hands that snapshot and new LF text to
 * the writer, and checks the file, the outcome and the backups.
 */
#include "codex_config/guarded_write.hpp"
#include "codex_config/toml_edit.hpp"

#include "fakes/fake_links.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace vorn::codex_config {
namespace {
namespace fs = std::filesystem;

// Puts a CR before every LF; input that already holds CRLF would end up with CR CR LF, so only
// LF-only text is passed in.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Only folders count as backups here, and they are sorted by name. With the timestamped name
// format that puts the oldest name first.
std::vector<fs::path> backup_folders(const fs::path& app_home) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app_home / "backups", ec)) {
        if (e.is_directory()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class GuardedWrite : public ::testing::Test {
protected:
    testing::TempDir dir;
    service::LauncherPaths paths{dir / "app", dir / "codex", dir / "claude", true};
    fs::path config() const { return paths.codex_home / "config.toml"; }
    // `value()` throws if reading fails, which fails the test at that point.
    ConfigText read() const { return read_config_text(config()).value(); }
};

TEST_F(GuardedWrite, UntouchedLinesKeepTheirBytesWithBomAndCrLf) {
    const std::string original = vorn::testing::read_file(std::string(VORN_TEST_DATA) + "/codex-config/commented.toml");
    const std::string on_disk = "\xEF\xBB\xBF" + crlf(original);
    vorn::testing::write_file(config(), on_disk);

    const ConfigText before = read();
    // The edit is made through TomlDocument so that only the changed lines differ; everything else
    // must come back byte-identical, BOM and CRLF included.
    auto doc = TomlDocument::parse(before.text).value();
    ASSERT_TRUE(doc.set_root("model", "\"gpt-5.1\"").has_value());
    ASSERT_TRUE(doc.remove_root("model_catalog_json").has_value());
    auto outcome = guarded_write_config(paths, before, doc.text(), "apply");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->changed);
    EXPECT_FALSE(outcome->rebuilt);
    EXPECT_EQ(outcome->path, config());

    std::string expected = on_disk;
    const std::string old_model = "model = \"gpt-5\"   # the usual model\r\n";
    // The trailing comment and padding of the edited line are kept; only the value changes, and
    // CRLF is reapplied.
    expected.replace(expected.find(old_model), old_model.size(), "model = \"gpt-5.1\"   # the usual model\r\n");
    const std::string catalog_line = "model_catalog_json = \"/home/u/.codex/vorn-model-catalog.json\" # written by the launcher\r\n";
    expected.erase(expected.find(catalog_line), catalog_line.size());
    EXPECT_EQ(vorn::testing::read_file(config()), expected);

    // The backup holds the file exactly as it was read, and meta.json names why and where from.
    ASSERT_TRUE(outcome->backup_dir.has_value());
    // The backup copies the file's raw bytes, BOM and CRLF included, not the decoded text.
    EXPECT_EQ(vorn::testing::read_file(*outcome->backup_dir / "config.toml"), on_disk);
    const std::string name = outcome->backup_dir->filename().string();
    // Eight date digits, a dash, six time digits, `Z`, a dash and six lowercase hex digits.
    EXPECT_TRUE(std::regex_match(name, std::regex("20[0-9]{6}-[0-9]{6}Z-[0-9a-f]{6}"))) << name;
    const std::string meta = vorn::testing::read_file(*outcome->backup_dir / "meta.json");
    std::smatch at;
    ASSERT_TRUE(std::regex_match(meta, at, std::regex("\\{\"reason\":\"apply\",\"at\":([0-9]+),\"source\":\"(.*)\"\\}")))
        << meta;
    // `at` is in seconds, so it is compared with `now_secs()` with five seconds of slack.
    EXPECT_NEAR(std::stod(at[1]), static_cast<double>(now_secs()), 5);
    EXPECT_EQ("\"" + at[2].str() + "\"", json::quoted(util::path_to_utf8(config())));  // as JSON text
    // The backup folder is not empty.
    EXPECT_EQ(fs::directory_iterator(*outcome->backup_dir) == fs::directory_iterator(), false);
}

TEST_F(GuardedWrite, KeepsTheFilesLineEndsAndRewritesUtf16AsUtf8) {
    using namespace std::string_literals;
    struct Case {
        const char* label;
        std::string bytes;
        std::string written;
        bool rebuilt;
    };
    // The file's line-end style is kept, while UTF-16 files come back as UTF-8 with `rebuilt` set.
    // For example, the UTF-16 LE case held CRLF, so the rewrite uses CRLF too.
    const Case cases[] = {
        {"LF stays LF", "a = 1\n", "a = 2\nb = 3\n", false},
        {"CRLF stays CRLF", "a = 1\r\n", "a = 2\r\nb = 3\r\n", false},
        {"UTF-16 LE becomes UTF-8", "\xFF\xFE" "a\0 \0=\0 \0001\0\r\0\n\0"s, "a = 2\r\nb = 3\r\n", true},
        {"UTF-16 BE becomes UTF-8", "\xFE\xFF\0a\0=\0001\0\n"s, "a = 2\nb = 3\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vorn::testing::write_file(config(), c.bytes);
        auto outcome = guarded_write_config(paths, read(), "a = 2\nb = 3\n", "apply");
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(vorn::testing::read_file(config()), c.written);
        EXPECT_EQ(outcome->rebuilt, c.rebuilt);
        // Even a rebuilt file's backup holds the original UTF-16 bytes.
        EXPECT_EQ(vorn::testing::read_file(*outcome->backup_dir / "config.toml"), c.bytes);
    }
}

// BOM plus CRLF `a = 1` decodes to `a = 1\n`, equal to the new text, so nothing is written and the
// backups folder is not even created.
TEST_F(GuardedWrite, SameTextWritesNothingAndMakesNoBackup) {
    vorn::testing::write_file(config(), "\xEF\xBB\xBF" "a = 1\r\n");
    auto outcome = guarded_write_config(paths, read(), "a = 1\n", "apply");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->changed);
    EXPECT_FALSE(outcome->backup_dir.has_value());
    EXPECT_FALSE(fs::exists(paths.app_home / "backups"));
}

// The snapshot is stale because the file changed after it was read. The write is refused with
// `config_changed` and the newer file is left alone, yet a backup of the snapshot's bytes is made
// first and kept.
TEST_F(GuardedWrite, ConcurrentChangeIsRefusedAndTheBackupStays) {
    vorn::testing::write_file(config(), "a = 1\n");
    const ConfigText before = read();
    vorn::testing::write_file(config(), "a = 1\n# edited elsewhere\n");
    auto outcome = guarded_write_config(paths, before, "a = 2\n", "apply");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), AppError::make("config_changed", "config.toml 刚刚被别的程序改动了，请再试一次。"));
    EXPECT_EQ(vorn::testing::read_file(config()), "a = 1\n# edited elsewhere\n");
    const auto backups = backup_folders(paths.app_home);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(vorn::testing::read_file(backups[0] / "config.toml"), "a = 1\n");
}

// With no file before, the first write creates it without a backup. If a file appears after a
// "missing" snapshot, that counts as a change and the write is refused.
TEST_F(GuardedWrite, MissingFileIsCreatedWithoutBackupUnlessItAppearsMeanwhile) {
    const ConfigText none = read();
    auto created = guarded_write_config(paths, none, "a = 1\n", "apply");
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(created->changed);
    EXPECT_FALSE(created->backup_dir.has_value());
    EXPECT_EQ(vorn::testing::read_file(config()), "a = 1\n");

    fs::remove(config());
    const ConfigText gone = read();
    vorn::testing::write_file(config(), "appeared = true\n");
    auto refused = guarded_write_config(paths, gone, "a = 1\n", "apply");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "config_changed");
    EXPECT_EQ(vorn::testing::read_file(config()), "appeared = true\n");
}

TEST_F(GuardedWrite, ReadBackMismatchRestoresTheEarlierContent) {
    vorn::testing::write_file(config(), "\xEF\xBB\xBF" "a = 1\r\n");
    // The hook overwrites the file between the write and its read-back, forcing the mismatch path.
    GuardedWriteHooks scramble{[&] { vorn::testing::write_file(config(), "scrambled"); }};
    auto outcome = guarded_write_config(paths, read(), "a = 2\n", "apply", scramble);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), AppError::make("io", "写入后核对不一致，已恢复原来的配置。"));
    // Restoring puts back the exact earlier bytes, BOM and CRLF included.
    EXPECT_EQ(vorn::testing::read_file(config()), "\xEF\xBB\xBF" "a = 1\r\n");

    fs::remove(config());
    auto fresh = guarded_write_config(paths, read(), "a = 2\n", "apply", scramble);
    ASSERT_FALSE(fresh.has_value());
    EXPECT_FALSE(fs::exists(config()));  // there was no file before, so none is left
}

// 30 existing folders plus the new one make 31. Pruning removes the oldest name (`...000000Z...`)
// to leave 30, and the plain file in the backups folder is neither counted nor removed.
TEST_F(GuardedWrite, KeepsTheThirtyNewestBackupFoldersAndPlainFiles) {
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "20200101-0000%02dZ-abcdef", i);
        fs::create_directories(paths.app_home / "backups" / name);
    }
    vorn::testing::write_file(paths.app_home / "backups" / "00-notes.txt", "mine");
    vorn::testing::write_file(config(), "a = 1\n");
    auto outcome = guarded_write_config(paths, read(), "a = 2\n", "switch_official");
    ASSERT_TRUE(outcome.has_value());
    const auto folders = backup_folders(paths.app_home);
    ASSERT_EQ(folders.size(), 30u);
    EXPECT_EQ(folders.front().filename(), "20200101-000001Z-abcdef");
    EXPECT_EQ(folders.back(), *outcome->backup_dir);
    EXPECT_EQ(vorn::testing::read_file(paths.app_home / "backups" / "00-notes.txt"), "mine");
}

// Thirty folders with later names plus the new one again make 31. The newest backup must not be
// the one pruned, even though its name sorts first.
TEST_F(GuardedWrite, BackupJustMadeSurvivesWhenOlderFoldersCarryLaterNames) {
    // A clock that was ahead before left folders named after the current time:
    // the new folder sorts first, yet the oldest of the others is what goes.
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "29990101-0000%02dZ-abcdef", i);
        fs::create_directories(paths.app_home / "backups" / name);
    }
    vorn::testing::write_file(config(), "a = 1\n");
    auto outcome = guarded_write_config(paths, read(), "a = 2\n", "switch_official");
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->backup_dir.has_value());
    EXPECT_TRUE(fs::exists(*outcome->backup_dir / "meta.json"));
    const auto folders = backup_folders(paths.app_home);
    ASSERT_EQ(folders.size(), 30u);
    EXPECT_EQ(folders.front(), *outcome->backup_dir);
    // The oldest of the earlier folders goes, and the next one stays.
    EXPECT_FALSE(fs::exists(paths.app_home / "backups" / "29990101-000000Z-abcdef"));
    EXPECT_TRUE(fs::exists(paths.app_home / "backups" / "29990101-000001Z-abcdef"));
}

// A junction under an old backup's name (anyone can make one) is pruned as a
// name; what it points at is never emptied. Reported by the system as a
// link, on either system; a folder stands in for it.
TEST_F(GuardedWrite, PruningNeverEmptiesWhatALinkedBackupPointsAt) {
    // Entries added to `links` are reported as links while this object lives.
    testing::FakeLinks links;
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "20200101-0000%02dZ-abcdef", i);
        fs::create_directories(paths.app_home / "backups" / name);
    }
    // The oldest name is the one pruning removes, so this is the entry that must be removed only
    // as a name.
    const fs::path junction = paths.app_home / "backups" / "20200101-000000Z-abcdef";
    vorn::testing::write_file(junction / "precious.txt", "keep");
    links.add(junction);
    vorn::testing::write_file(config(), "a = 1\n");
    ASSERT_TRUE(guarded_write_config(paths, read(), "a = 2\n", "switch_official").has_value());
    EXPECT_EQ(vorn::testing::read_file(junction / "precious.txt"), "keep");
}

// The backups folder itself is a link (a junction on Windows): its target may be
// a store of the user's, and pruning through it would delete that store's oldest
// folders. The write is refused before anything is made or removed, and the
// file stays as it was. A real link where the system can make one; a folder
// reported as a link on either system.
TEST_F(GuardedWrite, ABackupsFolderThatIsALinkIsRefusedAndNothingIsTouched) {
    testing::TempDir elsewhere;
    // Creates the thirty backup-named folders, each holding a file that must survive.
    auto fill = [](const fs::path& folder) {
        for (int i = 0; i < 30; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "20200101-0000%02dZ-abcdef", i);
            vorn::testing::write_file(folder / name / "precious.txt", "keep");
        }
    };
    struct Case {
        const char* name;
        fs::path target;  // where the 30 folders are
        std::function<void()> make_link;
    };
    testing::FakeLinks links;
    std::vector<Case> cases;
    // Case run on every system: a real folder marked as a link.
    cases.push_back({"a folder reported as a link", paths.app_home / "backups", [&] {
                         fill(paths.app_home / "backups");
                         links.add(paths.app_home / "backups");
                     }});
#ifndef _WIN32
    // Case with a real directory symlink, on systems other than Windows; its 30 folders live in a
    // separate temporary folder.
    cases.push_back({"a real link", elsewhere.path(), [&] {
                         fill(elsewhere.path());
                         fs::create_directory_symlink(elsewhere.path(), paths.app_home / "backups");
                     }});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no app or codex home, so the previous case's link or files cannot
        // affect it.
        fs::remove_all(paths.app_home);
        fs::remove_all(paths.codex_home);
        fs::create_directories(paths.app_home);
        c.make_link();
        vorn::testing::write_file(config(), "a = 1\n");
        auto refused = guarded_write_config(paths, read(), "a = 2\n", "apply");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, "io");
        EXPECT_NE(refused.error().message.find("是一个链接"), std::string::npos) << refused.error().message;
        EXPECT_EQ(vorn::testing::read_file(config()), "a = 1\n");
        std::vector<std::string> names;
        // All 30 folders are still present in the link target afterwards, so nothing was pruned
        // through the link.
        for (const auto& e : fs::directory_iterator(c.target)) names.push_back(util::path_to_utf8(e.path().filename()));
        EXPECT_EQ(names.size(), 30u);
        EXPECT_EQ(vorn::testing::read_file(c.target / "20200101-000000Z-abcdef" / "precious.txt"), "keep");
    }
}

// `encode_like` turns LF into CRLF only where no CR precedes it and adds a BOM when the read file
// had one. A default ConfigText leaves the text as it is.
TEST(BackupRecords, EncodingNeverDoublesCarriageReturns) {
    ConfigText crlf_file;
    crlf_file.had_crlf = true;
    crlf_file.had_bom = true;
    EXPECT_EQ(encode_like(crlf_file, "a\r\nb\n"), "\xEF\xBB\xBF" "a\r\nb\r\n");
    EXPECT_EQ(encode_like(ConfigText{}, "a\r\nb\n"), "a\r\nb\n");
}

// `backup_folder_name` formats UTC seconds as date-time plus the given suffix; second zero gives
// the epoch start. `backup_meta_json` writes reason, time and source in that order, with
// backslashes in the path escaped as JSON.
TEST(BackupRecords, FolderNameAndMetaText) {
    EXPECT_EQ(backup_folder_name(1797055445, "0a1b2c"), "20261212-060405Z-0a1b2c");  // 12 Dec 2026 06:04:05 UTC
    EXPECT_EQ(backup_folder_name(0, "000000"), "19700101-000000Z-000000");
    EXPECT_EQ(backup_meta_json("apply", 1797055445, "C:\\Users\\u\\.codex\\config.toml"),
              "{\"reason\":\"apply\",\"at\":1797055445,\"source\":\"C:\\\\Users\\\\u\\\\.codex\\\\config.toml\"}");
}

}  // namespace
}  // namespace vorn::codex_config
