/*
 * Tests for `read_config_text`, which decodes config.toml bytes into LF-only UTF-8 text. The
 * result also keeps the raw bytes and records whether the file had a UTF-8 BOM, CRLF line ends, or
 * was not plain UTF-8. Each table case is written to its own temporary folder, read back, and
 * every field is compared.
 */
#include "codex_config/config_text.hpp"

#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vorn::codex_config {
namespace {

// Binary mode writes the bytes exactly, with no line-end translation, so CR and NUL bytes in the
// cases reach the file unchanged.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One decode case: the bytes on disk, the text expected after decoding, and the three flags
// expected on the result.
struct DecodeCase {
    const char* label;
    std::string bytes;
    std::string text;
    bool bom, crlf, not_utf8;
};

TEST(ReadConfigText, DecodesByMarkAndLineEnds) {
    using namespace std::string_literals;
    // The cases cover lone CRs (kept), CR CR LF (one CR kept), invalid UTF-8 (replacement
    // character, `not_utf8` set) and UTF-16 in both byte orders. UTF-16 input always sets
    // `not_utf8` and never `had_bom`.
    const DecodeCase cases[] = {
        {"empty", "", "", false, false, false},
        {"plain LF", "a = 1\nb = 2\n", "a = 1\nb = 2\n", false, false, false},
        {"BOM and CRLF", "\xEF\xBB\xBF" "a = 1\r\nb = \"\xC3\xA9\"\r\n", "a = 1\nb = \"\xC3\xA9\"\n", true, true, false},
        {"lone CR stays", "a = 1\rb\r\n", "a = 1\rb\n", false, true, false},
        {"CR CR LF keeps one CR", "a\r\r\n", "a\r\n", false, true, false},
        {"invalid UTF-8", "a = \"\xFF\"\n", "a = \"\xEF\xBF\xBD\"\n", false, false, true},
        {"BOM then invalid", "\xEF\xBB\xBF\xC3", "\xEF\xBF\xBD", true, false, true},
        {"EF without BOM is plain UTF-8", "\xEF\xBB" "a", "\xEF\xBF\xBD" "a", false, false, true},
        {"UTF-16 LE", "\xFF\xFE" "a\0=\0\r\0\n\0"s, "a=\n", false, true, true},
        {"UTF-16 BE with pair", "\xFE\xFF\0a\xD8\x3D\xDE\x00"s, "a\xF0\x9F\x98\x80", false, false, true},
        {"UTF-16 odd byte and lone surrogate", "\xFF\xFE\x00\xD8" "b\0" "x"s, "\xEF\xBF\xBD" "b", false, false, true},
        {"UTF-16 mark alone", "\xFF\xFE", "", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder per case keeps one case's file from leaking into the next.
        testing::TempDir dir;
        write_bytes(dir / "config.toml", c.bytes);
        auto read = read_config_text(dir / "config.toml");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->text, c.text);
        // `raw` must equal the bytes exactly, whatever decoding did to the text.
        EXPECT_EQ(read->raw, c.bytes);
        EXPECT_EQ(read->had_bom, c.bom);
        EXPECT_EQ(read->had_crlf, c.crlf);
        EXPECT_EQ(read->not_utf8, c.not_utf8);
    }
}

// A missing file reads as empty text with no raw bytes and no flags set. A folder at the path is
// an `io` error whose message starts with the shown prefix.
TEST(ReadConfigText, MissingFileIsEmptyAndAFolderIsAnError) {
    testing::TempDir dir;
    auto missing = read_config_text(dir / "config.toml");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->text, "");
    EXPECT_FALSE(missing->raw.has_value());
    EXPECT_FALSE(missing->had_bom || missing->had_crlf || missing->not_utf8);

    std::filesystem::create_directory(dir / "config.toml");
    auto folder = read_config_text(dir / "config.toml");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code, "io");
    EXPECT_TRUE(folder.error().message.starts_with("读写文件失败："));
}

}  // namespace
}  // namespace vorn::codex_config
