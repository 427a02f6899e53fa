/*
 * Turns body bytes into UTF-8 according to the Content-Type's charset. decode_by_content_type
 * pulls the label out with charset_of, folds it to one name with canonical_charset, and then
 * decodes UTF-8, UTF-16 and the Western single-byte charsets here. Any other name goes to
 * system_decode, and when that has no converter the bytes are read as UTF-8. Every path replaces
 * bytes that do not decode instead of failing.
 */
#include "util/charset.hpp"

#include "util/utf8.hpp"

#include <array>
#include <cstdint>

namespace vorn::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What windows-1252 puts at 0x80 to 0x9F; the rest of the byte range is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One exact lower-case label and the canonical name it stands for.
struct Alias {
    std::string_view label;
    std::string_view name;
};

// Labels servers use for the same charset. As browsers do, GB2312 is read as
// its superset GBK, and Latin-1 and ASCII as windows-1252.
constexpr Alias kAliases[] = {
    {"utf8", "utf-8"},
    {"unicode-1-1-utf-8", "utf-8"},
    {"utf16", "utf-16"},
    {"utf16le", "utf-16le"},
    {"utf16be", "utf-16be"},
    {"latin1", "iso-8859-1"},
    {"l1", "iso-8859-1"},
    {"iso8859-1", "iso-8859-1"},
    {"iso_8859-1", "iso-8859-1"},
    {"iso-ir-100", "iso-8859-1"},
    {"cp819", "iso-8859-1"},
    {"ascii", "us-ascii"},
    {"ansi_x3.4-1968", "us-ascii"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"csgb2312", "gbk"},
    {"euc-cn", "gbk"},
    {"x-gbk", "gbk"},
    {"cp936", "gbk"},
    {"ms936", "gbk"},
    {"windows-936", "gbk"},
    {"chinese", "gbk"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cp950", "big5"},
    {"shift-jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"csshiftjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"cp932", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"korean", "euc-kr"},
    {"cseuckr", "euc-kr"},
    {"cp949", "euc-kr"},
    {"windows-949", "euc-kr"},
};

// Empty text is not digits, so "cp125" or "iso-8859-" alone are refused.
bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Each byte becomes one character: ASCII is copied, 0x80 to 0x9F comes from the table, and 0xA0 to
// 0xFF is that same code point (0xE9 becomes U+00E9, two bytes in UTF-8).
std::string decode_western(std::string_view bytes) {
    std::string out;
    // Every input byte yields at least one output byte, so this is a lower bound.
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80) out += char(b);
        else utf8::append(out, b < 0xA0 ? char32_t(kWindows1252High[b - 0x80]) : char32_t(b));
    }
    return out;
}

// UTF-16 in the given byte order; a lone surrogate, or an odd last byte, is one U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t at) -> std::uint16_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t at = 0;
    // The loop stops when fewer than two bytes remain; `at` then points at a trailing odd byte, if
    // there is one.
    for (; at + 1 < bytes.size(); at += 2) {
        const std::uint16_t u = unit(at);
        // A high surrogate pairs only when a whole next unit exists: big-endian D8 3D DE 00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && at + 3 < bytes.size()) {
            const std::uint16_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low surrogate, which is already used.
                at += 2;
                continue;
            }
        }
        // A high surrogate without a valid low one, or a lone low one, becomes one U+FFFD; the
        // unit after it is then read on its own.
        if (u >= 0xD800 && u <= 0xDFFF) out += kReplacement;
        else utf8::append(out, u);
    }
    if (at < bytes.size()) out += kReplacement;
    return out;
}

std::string decode_utf8(std::string_view bytes) {
    // Valid input is copied unchanged.
    if (utf8::is_valid(bytes)) return std::string(bytes);
    return utf8::decode_lossy(bytes);
}

}  // namespace

// Only parameters after the first ";" are searched, and the first charset one wins; without any
// ";" the result is empty.
std::string charset_of(std::string_view content_type) {
    // The media type, then "; name=value" parameters.
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view parameter = content_type.substr(at + 1);
        at = content_type.find(';', at + 1);
        parameter = parameter.substr(0, parameter.find(';'));
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !utf8::ascii_iequals(utf8::trim(parameter.substr(0, equals)), "charset"))
            continue;
        std::string_view value = utf8::trim(parameter.substr(equals + 1));
        // Quotes are removed only when both ends have one, and the inside is trimmed again, so "\"
        // GBK \"" gives "gbk".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return utf8::ascii_lower(utf8::trim(value));
    }
    return {};
}

std::string canonical_charset(std::string_view label) {
    std::string name = utf8::ascii_lower(utf8::trim(label));
    for (const Alias& alias : kAliases)
        if (name == alias.label) return std::string(alias.name);
    // cp1250 ... cp1258, x-cp1250 ...: windows-125x.
    std::string_view view = name;
    if (view.starts_with("x-")) view.remove_prefix(2);
    // A size of 6 allows exactly one digit after "cp125": "cp1252" and "x-cp1252" give
    // "windows-1252", while "cp12520" stays unchanged.
    if (view.starts_with("cp125") && view.size() == 6 && is_digits(view.substr(2))) return "windows-" + std::string(view.substr(2));
    // iso8859-2, iso_8859-2, iso-8859-2:1987 ...: iso-8859-N.
    for (std::string_view prefix : {"iso8859-", "iso_8859-", "iso-8859-"}) {
        // Tested on `name`, not `view`, so an "x-" prefix is not dropped for these.
        if (!name.starts_with(prefix)) continue;
        std::string_view number = std::string_view(name).substr(prefix.size());
        // A ":year" suffix is dropped: "iso_8859-2:1987" gives "iso-8859-2".
        number = number.substr(0, number.find(':'));
        if (is_digits(number)) return "iso-8859-" + std::string(number);
    }
    // Unknown labels come back trimmed and lower-cased, ready for system_decode.
    return name;
}

std::string decode_by_content_type(std::string_view bytes, std::string_view content_type) {
    const std::string name = canonical_charset(charset_of(content_type));
    if (name.empty() || name == "utf-8") return decode_utf8(bytes);
    if (name == "iso-8859-1" || name == "us-ascii" || name == "windows-1252") return decode_western(bytes);
    if (name == "utf-16le" || name == "utf-16be" || name == "utf-16") {
        // A byte-order mark decides for "utf-16" (little-endian without one) and is never text.
        bool big = name == "utf-16be";
        // "utf-16" with FF FE 41 00 drops the mark and reads little-endian "A"; a mark that
        // contradicts an explicit "le" or "be" label is kept and decoded as text.
        if (bytes.starts_with("\xFE\xFF") && name != "utf-16le") {
            big = true;
            bytes.remove_prefix(2);
        } else if (bytes.starts_with("\xFF\xFE") && name != "utf-16be") {
            big = false;
            bytes.remove_prefix(2);
        }
        return decode_utf16(bytes, big);
    }
    // For example "gbk", "big5" or "shift_jis".
    if (auto decoded = system_decode(bytes, name)) return std::move(*decoded);
    // The name is unknown or the system has no converter for it, so the bytes are read as UTF-8.
    return decode_utf8(bytes);
}

}  // namespace vorn::util
