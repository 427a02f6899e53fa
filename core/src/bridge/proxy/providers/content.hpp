#pragma once
// Images, files and tool outputs turned into Anthropic content: "image" and
// "document" blocks with a "source", and the "content" of a "tool_result".
//
// The overloads taking an rvalue may move large strings (inline image or file
// data) out of the part instead of copying them; the request conversion owns
// its input and uses those.
#include "util/json.hpp"

#include <optional>
#include <string_view>

namespace vorn::bridge {

// A tool-output text exactly equal to this marks the result as an error.
inline constexpr std::string_view kToolResultErrorMarker = "[relay-mux:tool-result-error]";

// {"type": "image", "source": base64 or url} from an "input_image"-style part.
std::optional<json::value> convert_image_part(const json::value& part);
std::optional<json::value> convert_image_part(json::value&& part);

// {"type": "document", "source": ..., "title"?} from an "input_file" part.
std::optional<json::value> convert_input_file(const json::value& part);
std::optional<json::value> convert_input_file(json::value&& part);

struct ToolResultContent {
    json::value content;  // a string, or an array of text/image/document blocks
    bool is_error = false;
};

// The "content" of the tool_result for a tool-output item, and its error mark.
// The item's "output" may be moved from.
ToolResultContent tool_result_content(json::object& item);

// Blocks for a tool output that holds media (text blocks first, then the
// images), or nothing when it holds none; in that case `value` is untouched,
// otherwise it has been consumed.
std::optional<ToolResultContent> convert_function_output(json::value& value);

}  // namespace vorn::bridge
