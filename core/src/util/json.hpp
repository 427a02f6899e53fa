#pragma once
// The JSON model (Boost.JSON) and the one writer every file and reply uses.
//
// Objects keep insertion order; assigning an existing key keeps its place and
// erase() moves the last member into the freed slot, which is the member-order
// rule the rest of the system relies on.
#include <boost/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::json {

using boost::json::array;
using boost::json::kind;
using boost::json::object;
using boost::json::string;
using boost::json::value;

struct ParseOptions {
    // Deep enough for any real document, shallow enough that recursive walks
    // over the parsed value cannot exhaust the stack.
    std::size_t max_depth = 256;
    bool reject_duplicate_keys = false;
    bool allow_comments = false;
    bool allow_trailing_commas = false;
};

struct ParseResult {
    std::optional<boost::json::value> parsed;
    std::string error;  // empty on success
    explicit operator bool() const { return parsed.has_value(); }
};

// Parses one JSON text. Numbers too large for a double (1e400) are refused
// rather than turned into infinity.
ParseResult parse(std::string_view text, const ParseOptions& options = {});
// The same, with the parsed value's memory taken from `storage`.
ParseResult parse(std::string_view text, const ParseOptions& options, boost::json::storage_ptr storage);

// JSON Pointers ("/data/items/0/amount") of the members of `text` whose key
// came earlier in the same object, in the order they appear; the parse keeps
// only the last of them. Only what came before the text stopped being JSON
// (or grew deeper than `max_depth`) is looked at.
std::vector<std::string> repeated_member_paths(std::string_view text, std::size_t max_depth = 256);

// Shortest decimal form that reads back as the same double, ".0" after an
// integral value, exponent form ("1e16", "1.5e-7") outside the plain range,
// and "null" for a non-finite value.
std::string format_double(double v);
void append_double(std::string& out, double v);

// JSON string literal with the quotes.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

void append_compact(std::string& out, const value& v);
std::string write_compact(const value& v);
// Two-space indented text, "key": value with one space, no trailing newline.
std::string write_pretty(const value& v);
// Compact text with object members sorted by key bytes at every level.
std::string write_canonical(const value& v);
// Exact length of write_compact(v) without building it.
std::size_t compact_size(const value& v);

// Small readers for optional members; they never throw.
const value* find(const object& o, std::string_view key);
const value* find(const value& v, std::string_view key);
// The object overloads matter: an object passed where a value is expected would
// be copied into a temporary, and the returned view would dangle.
std::optional<std::string_view> string_at(const value& v, std::string_view key);
std::optional<std::string_view> string_at(const object& o, std::string_view key);
std::optional<std::string_view> string_at(value&& v, std::string_view key) = delete;
std::optional<std::int64_t> int_at(const value& v, std::string_view key);
std::optional<std::int64_t> int_at(const object& o, std::string_view key);
std::optional<bool> bool_at(const value& v, std::string_view key);
std::optional<bool> bool_at(const object& o, std::string_view key);
// A number of any kind as double.
std::optional<double> number_as_double(const value& v);

}  // namespace vorn::json
