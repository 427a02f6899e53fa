#pragma once
// An upper estimate of the memory that parsing a JSON text into a value takes
// at its peak: the value itself and the parser's stack of unfinished
// containers. Found in one pass that allocates nothing, so a large upstream
// body made of many tiny values (which would need many times its size once
// parsed) can be turned down before it is parsed.
#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn::bridge {

// None when the text is not one JSON document.
std::optional<std::size_t> estimate_parse_memory(std::string_view text, std::size_t max_depth);

}  // namespace vorn::bridge
