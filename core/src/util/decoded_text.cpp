/*
 * Turns raw file bytes into UTF-8 text, choosing the decoder from a leading byte order mark. EF BB
 * BF selects UTF-8, FF FE selects little-endian UTF-16, FE FF selects big-endian UTF-16, and no
 * mark falls back to UTF-8. The mark itself is stripped and its kind is recorded in the result.
 * lossy is set when any byte or unit had to be replaced.
 */
#include "util/decoded_text.hpp"

#include "util/utf8.hpp"

namespace vorn::utf8 {
namespace {

// A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. Any surrogate left unpaired becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian, bool& lossy) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;  // an odd last byte is dropped
    auto unit_at = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit_at(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit_at(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            append(out, 0xFFFD);
            lossy = true;
            continue;
        }
        append(out, u);
    }
    return out;
}

std::string decode_utf8(std::string_view bytes, bool& lossy) {
    if (is_valid(bytes)) return std::string(bytes);
    lossy = true;
    return decode_lossy(bytes);
}

}  // namespace

DecodedText decode_text_bytes(std::string_view bytes) {
    DecodedText d;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        d.utf8_bom = true;
        d.text = decode_utf8(bytes.substr(3), d.lossy);
    } else if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        d.utf16 = true;
        // The first byte of the mark gives the order: FF means little-endian.
        d.text = decode_utf16(bytes.substr(2), bytes[0] == '\xFF', d.lossy);
    } else {
        d.text = decode_utf8(bytes, d.lossy);
    }
    return d;
}

}  // namespace vorn::utf8
