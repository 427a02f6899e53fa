#pragma once
// Whole-reply conversion: a complete upstream event-stream body folded into one
// Anthropic message, and an Anthropic message turned into one Responses object.
//
//   auto message = collect_anthropic_stream(body);          // event-stream body
//   auto response = anthropic_to_response(*message, registry);
// Both fail with a ProxyError of kind Transform.
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/proxy_error.hpp"
#include "util/json.hpp"

#include <string>
#include <string_view>

namespace vorn::bridge {

ProxyResult<json::value> collect_anthropic_stream(std::string_view body);
ProxyResult<json::object> anthropic_to_response(const json::value& message, const ToolRegistry& registry);

// Parses a whole JSON reply body; leading white space and U+FEFF are skipped.
// A large body whose parsed form would take more than a few times its size is
// turned down unparsed; `too_dense` (when given) tells that apart from text
// that is not JSON.
json::ParseResult parse_reply_body(std::string_view body, bool* too_dense = nullptr);
// Why such a body is turned down: "would take more than ... once parsed".
std::string too_dense_reason();

}  // namespace vorn::bridge
