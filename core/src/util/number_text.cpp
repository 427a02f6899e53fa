#include "util/number_text.hpp"

#include <charconv>
#include <system_error>

namespace vorn::util {

std::string fixed_decimals(double value, int decimals) {
    // Room for the largest double written out in full (309 digits) and the decimals.
    char buffer[400];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buffer, r.ptr);
}

}  // namespace vorn::util
