#pragma once
// Images that tools return inside their output (MCP content parts, Anthropic
// image blocks, bare data addresses, JSON text holding any of these) are moved
// out into a media list so they can travel as native image blocks; a note is
// left in their place. Oversized inline data left behind is elided.
#include "util/json.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::bridge {

inline constexpr std::string_view kMediaNote = "[relay-mux: tool result media attached as native media]";
inline constexpr std::size_t kMediaWalkDepth = 33;

// Moves every recognised image below `value` into `media` as
// {"type": "image_url", "image_url": {"url": ...}} and returns how many moved.
// Only arrays, "content" members and JSON text are searched. A value from which
// nothing moved is left exactly as it was.
std::size_t extract_tool_media(json::value& value, std::vector<json::value>& media, const json::value& note_part,
                               std::string_view note_text, bool elide_parsed_json, std::size_t depth = 0);

// Replaces data addresses over 8191 bytes and bare base64 over 16383 bytes
// with "[relay-mux: omitted {n} bytes]".
void elide_large_media(json::value& value);

// The media item a content part stands for, or nothing. The part is not changed.
std::optional<json::value> read_media_part(const json::value& part);

bool is_base64_image_data_url(std::string_view text);

}  // namespace vorn::bridge
