/*
 * Validates, decodes and measures UTF-8 byte strings. All decoding goes through valid_sequence,
 * which checks one sequence against the well-formed byte ranges and, on failure, reports the
 * length of the maximal invalid subpart. next turns that into a code point or U+FFFD, and the
 * trimming, counting and truncating helpers all walk the text with next, so each maximal invalid
 * subpart counts as one character. decode_lossy copies valid sequences byte for byte and writes
 * U+FFFD in place of each invalid subpart.
 */
#include "util/utf8.hpp"

namespace vorn::utf8 {
namespace {

// Length of the valid sequence starting at pos, or 0 with `consumed` set to
// the maximal invalid subpart's length.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& consumed, char32_t& cp) {
    // Read through unsigned char so that bytes at or above 0x80 compare as large values instead of
    // negative ones.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    consumed = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    // Allowed range of the first continuation byte only; every later continuation byte must lie in
    // 0x80..0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 with 80..9F would be an overlong form, and ED with A0..BF would encode a surrogate
        // (U+D800..U+DFFF).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // F0 with 80..8F would be overlong, and F4 with 90..BF would go above U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and lone continuation bytes (80..BF) cannot start a sequence, so consumed
        // stays 1.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Text ends mid-sequence: consumed keeps the bytes seen so far, e.g. a trailing "E2 82" is
        // one invalid subpart of 2 bytes.
        if (pos + k >= s.size()) return 0;
        unsigned char b = byte(pos + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // A bad continuation byte is not consumed, so "E0 80" yields U+FFFD for E0, then another
        // for the lone 80.
        if (b < l || b > h) return 0;
        // Adds six payload bits per byte: "C3 A9" gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
        consumed = k + 1;
    }
    return need + 1;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& pos) {
    std::size_t consumed = 1;
    char32_t cp = 0;
    std::size_t n = valid_sequence(text, pos, consumed, cp);
    if (n == 0) {
        pos += consumed;
        return 0xFFFD;
    }
    pos += n;
    return cp;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[pos]);
        // ASCII bytes skip the full decoder; anything else must form a complete valid sequence.
        if (b < 0x80) {
            ++pos;
            continue;
        }
        std::size_t consumed;
        char32_t cp;
        std::size_t n = valid_sequence(text, pos, consumed, cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    // Valid input is copied unchanged, so only damaged text pays for the byte-by-byte rebuild.
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t consumed;
        char32_t cp;
        std::size_t n = valid_sequence(bytes, pos, consumed, cp);
        if (n == 0) {
            // The UTF-8 encoding of U+FFFD, written once per maximal invalid subpart.
            out += "\xEF\xBF\xBD";
            pos += consumed;
        } else {
            // Copies the original bytes instead of re-encoding the code point; for valid sequences
            // the two are identical.
            out.append(bytes.data() + pos, n);
            pos += n;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        // Decodes into a copy so that pos stays at the first character that is not white space.
        char32_t c = next(text, at);
        if (!is_white_space(c)) break;
        pos = at;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the previous character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t at = start;
        char32_t c = next(text, at);
        // Stops when the bytes from start do not decode to exactly one character ending at end (an
        // invalid or cut-off sequence), or when that character is not white space.
        if (at != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0, pos = 0;
    while (pos < text.size()) {
        next(text, pos);
        ++n;
    }
    return n;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0, n = 0;
    while (pos < text.size() && n < max_chars) {
        next(text, pos);
        ++n;
    }
    return text.substr(0, pos);
}

std::string_view take_bytes(std::string_view text, std::size_t max_bytes) {
    // Text that already fits is returned as is, without walking it.
    if (text.size() <= max_bytes) return text;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        next(text, at);
        // Stops before a character that would cross the limit, so a multi-byte character is never
        // cut in half.
        if (at > max_bytes) break;
        pos = at;
    }
    return text.substr(0, pos);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace vorn::utf8
