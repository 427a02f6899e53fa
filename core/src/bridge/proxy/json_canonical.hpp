#pragma once
// Stable JSON text (members sorted by key at every level) and the short hash
// that tool-name aliases end with. Also the bounded structural helpers the
// bridge's conversions share, so no walk over outside input can exhaust the
// stack.
#include "util/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

// Nesting bound of every recursive walk over request or reply values. The
// parser refuses documents deeper than 256 levels and the conversion refuses
// requests deeper than that, so real values stay far below it; anything past
// it is treated as opaque rather than walked.
inline constexpr std::size_t kMaxWalkDepth = 1024;
// The deepest request body the conversion accepts (the parser's own limit).
inline constexpr std::size_t kMaxRequestDepth = 256;

// Compact text with the members of every object ordered by the bytes of their
// keys; numbers keep the kind they were read as (10 stays 10, 10.0 stays 10.0).
std::string canonical_json(const json::value& value);
void write_canonical_json(const json::value& value, std::string& out);

// The first 8 bytes of SHA-256 of the text, as 16 lowercase hex digits.
std::string short_hash_hex(std::string_view text);

// True when the value holds containers nested more than max_depth levels
// (a scalar is depth 0, [] is depth 1). Iterative, so it is safe on any value.
bool nesting_exceeds(const json::value& value, std::size_t max_depth);

// Structural equality where object member order does not matter; values nested
// deeper than kMaxWalkDepth compare unequal.
bool json_equal(const json::value& a, const json::value& b);

// A string member as a view into the object, or nothing. Takes the object by
// reference (json::string_at would copy an object into a temporary value).
inline std::optional<std::string_view> string_member(const json::object& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->value().is_string()) return std::nullopt;
    return std::string_view(it->value().get_string());
}
inline std::optional<std::string_view> string_member(const json::value& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    return string_member(value.get_object(), key);
}

// Parses JSON text with the bridge's depth limit.
json::ParseResult parse_bounded(std::string_view text);

}  // namespace vorn::bridge
