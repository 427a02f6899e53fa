/*
 * Splits each version text at its dots into numbers and compares the two lists piece by piece;
 * only the anonymous helper and the one public comparison live here.
 */
#include "version_order.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace vorn::app {

namespace {

// Every text gives at least one piece: "" gives {0}, "1..2" gives {1, 0, 2} and "3rc1" gives {3},
// since reading stops at the first non-digit.
std::vector<std::uint64_t> pieces(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t n = 0;
        bool overflow = false;
        for (char c : piece) {
            if (c < '0' || c > '9') break;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tests, before multiplying, whether n * 10 + digit would pass the 64-bit maximum;
            // when it would, the whole piece counts as 0.
            if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + digit;
        }
        out.push_back(overflow ? 0 : n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

bool version_is_newer(std::string_view candidate, std::string_view installed) {
    auto a = pieces(candidate);
    auto b = pieces(installed);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    // All shared pieces are equal here, so equal texts are not newer, and "1.2.0" beats "1.2".
    return a.size() > b.size();
}

}  // namespace vorn::app
