/*
 * Converts bytes to and from Base64 in the standard and URL-safe alphabets, and to lowercase hex.
 * It also builds SHA-256 and random-hex helpers on the Sha256 class and random_bytes. Encoding and
 * decoding each share one routine, parameterised by alphabet. decode picks its reverse table by
 * comparing the alphabet pointer, so only the two alphabets defined here may be passed.
 */
#include "util/encoding.hpp"

#include <array>

namespace vorn::encoding {
namespace {

constexpr char std_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each 3 bytes become a 24-bit number cut into four 6-bit indices. A tail of 1 or 2 bytes yields 2
// or 3 characters plus optional '=' padding. For example, "ab" gives "YWI=" padded or "YWI"
// unpadded.
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = b(i) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Maps each byte to its 6-bit value, with -1 for bytes outside the alphabet so decode can reject
// them.
std::array<int, 256> reverse_table(const char* alphabet) {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

// Up to two trailing '=' are counted and removed. Any padding requires a total length that is a
// multiple of 4. A body length of 4k+1 is rejected because a lone last character carries only 6
// bits. Characters feed a bit accumulator, which emits a byte whenever 8 bits are available.
std::optional<std::string> decode(std::string_view text, const char* alphabet, bool padding_required) {
    static const auto std_table = reverse_table(std_alphabet);
    static const auto url_table = reverse_table(url_alphabet);
    const auto& table = alphabet == std_alphabet ? std_table : url_table;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    if (padding_required && text.size() % 4 != 0) return std::nullopt;
    if (pad && text.size() % 4 != 0) return std::nullopt;
    std::string_view body = text.substr(0, text.size() - pad);
    if (body.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(body.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, or the text is not canonical.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, std_alphabet, true); }
std::string base64url_encode(std::string_view bytes, bool pad) { return encode(bytes, url_alphabet, pad); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, std_alphabet, true); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, url_alphabet, false); }

std::string sha256_raw(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    // Only a broken system library fails here; an empty digest then matches nothing.
    return hasher.finish().value_or(std::string());
}

// Two digits per byte, high nibble first, so 0x3A becomes "3a".
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256_raw(bytes)); }

// Draws (digits+1)/2 bytes, hexes them and trims the result. For example, 5 digits use 3 bytes and
// drop the sixth hex digit.
std::string random_hex(std::size_t digits) {
    std::string raw((digits + 1) / 2, '\0');
    if (!random_bytes(raw.data(), raw.size())) return {};
    return hex(raw).substr(0, digits);
}

}  // namespace vorn::encoding
