#pragma once
// The Responses side of the reply: event frames, the "response" object the
// lifecycle events carry, usage figures, the lifecycle emitters and the output
// items for tool calls and reasoning.
#include "bridge/proxy/providers/stream_state.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bridge {

// Each frame is one complete server-sent event ("event: NAME\ndata: JSON\n\n").
using Frames = std::vector<std::string>;

std::string format_sse_frame(std::string_view event_name, const json::value& event);

// A JSON string literal, byte for byte as the JSON writer makes it, skipping
// runs of plain bytes eight at a time (the per-delta hot path).
void append_json_text(std::string& out, std::string_view text);

// The "response" object: id, object, created_at 0, status, model, output, usage.
json::object response_snapshot(const StreamState& state, std::string_view status, json::array output);

// Responses usage from Anthropic usage; the all-zero object for anything but an object.
json::object convert_usage(const json::value* usage);

json::array sorted_output_items(const StreamState& state);

// One lifecycle frame ({"type": event_type, "response": ...}) whose "response"
// lists the stream's output items in output order. The items are lent to the
// object and given back after writing, so a long reply is not copied again for
// its last event. `extend` may append members after "usage".
std::string response_event_frame(StreamState& state, std::string_view event_type, std::string_view status,
                                 const std::function<void(json::object&)>& extend = {});

std::string emit_output_item_added(std::uint32_t output_index, json::object item);
std::string emit_output_item_done(std::uint32_t output_index, json::object item);
// The same for an item that is kept: it is lent to the event and given back.
std::string output_item_done_frame(std::uint32_t output_index, json::object& item);
std::string emit_response_completed(json::object response);
// "response.created" and "response.in_progress", once per stream.
Frames emit_response_created(StreamState& state);
// At most one "response.failed" per stream, preceded by the announcement when
// the stream had not announced itself; the code goes into the error's "type".
Frames emit_response_failed(StreamState& state, std::string_view message, std::optional<std::string_view> code);

json::object build_function_call_item(std::string_view id, std::string_view status, std::string_view call_id,
                                      std::string_view name, std::string_view arguments);
// The Codex-side item for one upstream tool call: function, custom or tool search call.
json::object build_tool_call_item(std::string_view id, std::string_view status, std::string_view call_id,
                                  std::string_view upstream_name, std::string_view arguments,
                                  const ToolRegistry& registry);
const ToolEntry* tool_kind_of(const ToolRegistry& registry, std::string_view upstream_name);

// The reasoning item carrying an encoded thinking block, or none when the block
// has no encoding (no signature, no redacted data).
std::optional<json::object> build_reasoning_item(std::string_view id, const json::value& content_block);

}  // namespace vorn::bridge
