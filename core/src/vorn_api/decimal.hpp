#pragma once
// Numbers that outside documents write as text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::api {

// An optional single "+" or "-" and one or more ASCII digits, without overflow.
std::optional<std::int64_t> parse_decimal_int64(std::string_view text);

// An optional "+", digits with an optional fraction and exponent ("7.30",
// ".5", "1e3"); no spaces, no hexadecimal, no "inf" or "nan".
std::optional<double> parse_decimal_double(std::string_view text);

}  // namespace vorn::api
