/*
 * Checks that the charset named in a Content-Type header is found, mapped to one canonical name,
 * and used to turn a body's bytes into UTF-8 text. The cases expect charset_of to give an empty
 * name when there is no charset parameter or its value is empty. They expect canonical_charset to
 * fold several aliases into one name and to return an unknown label as it stands. They expect
 * decode_by_content_type to swap bytes it cannot decode for U+FFFD rather than fail, keeping the
 * readable text around them.
 */
#include "util/charset.hpp"

#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace vorn::util {
namespace {

// The parameter name must match whole but in any case, so xcharset does not count. Spaces around
// '=' and the value are dropped, as are quotes, and the value comes back lower-cased.
TEST(Charset, NameFromTheContentType) {
    const std::pair<const char*, const char*> cases[] = {
        {"application/json", ""},
        {"application/json; charset=UTF-8", "utf-8"},
        {"text/html;Charset=\"GBK\"", "gbk"},
        {"text/plain; format=flowed; charset = Big5 ; q=1", "big5"},
        {"text/plain; xcharset=gbk", ""},
        {"text/plain; charset=", ""},
    };
    for (const auto& [type, name] : cases) EXPECT_EQ(charset_of(type), name) << type;
    // Several labels map to one name, for example GB2312, cp936 and x-gbk all become gbk, while
    // x-made-up has no alias and comes back unchanged.
    const std::pair<const char*, const char*> aliases[] = {
        {"GB2312", "gbk"},         {"cp936", "gbk"},           {"x-gbk", "gbk"},         {"GB18030", "gb18030"},
        {"sjis", "shift_jis"},     {"windows-31j", "shift_jis"}, {"ks_c_5601-1987", "euc-kr"}, {"latin1", "iso-8859-1"},
        {"cp1251", "windows-1251"}, {"iso8859-2", "iso-8859-2"}, {"ISO_8859-15:1998", "iso-8859-15"},
        {"utf8", "utf-8"},         {"x-made-up", "x-made-up"},
    };
    for (const auto& [label, name] : aliases) EXPECT_EQ(canonical_charset(label), name) << label;
}

// Real bytes of each charset, through the system's converter where it is one.
TEST(Charset, BodiesDecodedByTheCharsetTheyName) {
    // The bytes are a std::string rather than a const char* so the UTF-16 rows can hold zero
    // bytes, built with an explicit length such as 20 or 4.
    struct Case {
        const char* content_type;
        std::string bytes;
        const char* text;
    };
    // With plain utf-16 a leading byte-order mark picks the byte order and is dropped; without a
    // mark little-endian is used. A lone surrogate or an odd last byte each become one U+FFFD.
    // With no charset, or an unknown one, the bytes are read as UTF-8 with bad bytes replaced. A
    // label carrying //IGNORE is not used as a converter name, so its body also comes back as the
    // same UTF-8 text. An empty body gives empty text.
    const Case cases[] = {
        {"text/html; charset=GBK", "\xD6\xD0\xCE\xC4\xBA\xBA\xD7\xD6", "中文汉字"},
        {"application/json;charset=gb2312", "{\"t\":\"\xBC\xF2\xCC\xE5\"}", "{\"t\":\"简体\"}"},
        {"application/json; charset=GB18030", "\xD6\xD0\xBA\xBA", "中汉"},
        {"text/plain; charset=Big5", "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5", "繁體中文"},
        {"application/json; charset=Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
        {"application/json; charset=EUC-KR", "\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
        {"application/json; charset=windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"application/json; charset=ISO-8859-2", "\xA3\xF3\x64\xBC", "Łódź"},
        {"application/json; charset=iso-8859-15", "\xA4\x35", "€5"},
        {"application/json; charset=ISO-8859-1", "caf\xE9", "café"},
        {"text/plain; charset=\"windows-1252\"", "\x80", "€"},
        {"application/json; charset=us-ascii", "ok", "ok"},
        {"application/json; charset=UTF-16LE",
         std::string("\x7B\x00\x22\x00\x0D\x54\x22\x00\x3A\x00\x22\x00\x3D\xD8\x00\xDE\x22\x00\x7D\x00", 20),
         "{\"名\":\"😀\"}"},
        {"application/json; charset=utf-16be", "\x4E\x2D\x65\x87", "中文"},
        {"application/json; charset=utf-16", "\xFE\xFF\x4E\x2D", "中"},        // the mark decides
        {"application/json; charset=utf-16", std::string("\xFF\xFE\x2D\x4E", 4), "中"},
        {"application/json; charset=utf-16", std::string("\x2D\x4E", 2), "中"},  // no mark: little-endian
        {"application/json; charset=utf-16le", std::string("\x00\xD8\x41\x00", 4), "\xEF\xBF\xBD" "A"},  // lone surrogate
        {"application/json; charset=utf-16le", std::string("\x41\x00\x42", 3), "A\xEF\xBF\xBD"},  // odd last byte
        {"application/json", "汉", "汉"},
        {"application/json; charset=utf-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"application/json; charset=x-made-up", "汉\xFF", "汉\xEF\xBF\xBD"},  // unknown: UTF-8 as before
        {"application/json; charset=gbk//IGNORE", "汉", "汉"},               // no converter flags
        {"application/json; charset=gbk", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_by_content_type(c.bytes, c.content_type), c.text) << c.content_type;
}

// GB18030 beyond its two-byte part (GBK): four-byte sequences, and its own euro sign.
TEST(Charset, Gb18030BeyondGbk) {
    // The expected text is given whole, so the four-byte sequence and the two-byte one after it
    // must both decode in one pass, leaving no replacement character between them.
    EXPECT_EQ(decode_by_content_type("\x94\x39\xFC\x36\xA2\xE3", "text/plain; charset=gb18030"), "😀€");
}

// Bytes that are no character of the charset still give UTF-8 text, with the
// readable parts kept.
TEST(Charset, UndecodableBytesGiveValidText) {
    // Each row puts bytes the charset cannot map after "ok", and mostly before "end", so the check
    // can see that decoding carries on past the bad bytes instead of stopping.
    const std::pair<const char*, std::string> cases[] = {
        {"charset=gbk", "ok\xFF" "end"},
        {"charset=gbk", "ok\xD6"},  // a lead byte cut off at the end
        {"charset=shift_jis", "ok\xA0\xFD" "end"},
        {"charset=big5", "ok\x80" "end"},
        {"charset=euc-kr", "ok\xFF\xFF" "end"},
    };
    for (const auto& [type, bytes] : cases) {
        // The media type is fixed and only the charset parameter varies from row to row.
        const std::string text = decode_by_content_type(bytes, std::string("text/plain; ") + type);
        // The exact replacement text is left open here; only valid UTF-8 and the kept ends are
        // required.
        EXPECT_TRUE(utf8::is_valid(text)) << type;
        EXPECT_TRUE(text.starts_with("ok")) << type << " " << text;
        // The row with a cut-off lead byte has no "end", so only rows that end in it check the
        // tail.
        if (bytes.ends_with("end")) {
            EXPECT_TRUE(text.ends_with("end")) << type << " " << text;
        }
    }
}

}  // namespace
}  // namespace vorn::util
