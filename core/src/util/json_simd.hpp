#pragma once
// The fast road of json::parse: simdjson finds and unescapes the text, and the
// result is rebuilt as a Boost.JSON value. It only ever says "parsed" for a
// document the ordinary parser accepts too, with the same value (and doubles
// rounded correctly); anything it is unsure of is declined and left to the
// ordinary parser, which then also gives the error text.
#include "util/json.hpp"

#include <optional>
#include <string_view>

namespace vorn::json::detail {

// Below this, setting up simdjson costs more than the ordinary parse (a
// stream's events are a few hundred bytes each).
inline constexpr std::size_t kSmallestSimdText = 2 * 1024;

struct SimdParse {
    enum class Outcome { parsed, duplicate_key, declined } outcome = Outcome::declined;
    std::optional<value> parsed;
};

// Declines comments, trailing commas, texts under 2 KiB (the ordinary parser is
// as quick there) or over 4 MiB (simdjson's index of a text takes several
// times its size, and bodies that large are mostly one long media string,
// which the ordinary parser copies just as fast), nesting deeper than
// `options.max_depth` and anything simdjson rejects.
SimdParse parse_with_simdjson(std::string_view text, const ParseOptions& options, boost::json::storage_ptr storage);

// The ordinary parser alone, so tests can hold both roads side by side.
ParseResult parse_without_simdjson(std::string_view text, const ParseOptions& options,
                                   boost::json::storage_ptr storage = {});

}  // namespace vorn::json::detail
