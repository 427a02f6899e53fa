/*
 * Parses decimal text strictly into an int64 or a double. Any unexpected character, missing digits
 * or overflow gives none, never a partial or clamped value.
 */
#include "vorn_api/decimal.hpp"

#include <charconv>
#include <limits>

namespace vorn::api {

std::optional<std::int64_t> parse_decimal_int64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the smallest value fits.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Refuses before value*10-d could pass the minimum. For example, with d=8 the bound is
        // -922337203685477580, and that value still steps exactly to the minimum.
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so "9223372036854775808" fails here while
    // "-9223372036854775808" succeeded above.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

std::optional<double> parse_decimal_double(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A doubled sign such as "++1" is refused.
    if (text.empty() || text.front() == '+') return std::nullopt;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // Text the parse left unconsumed, as in "1e", fails the whole value.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace vorn::api
