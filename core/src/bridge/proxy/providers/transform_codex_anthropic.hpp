#pragma once
// An OpenAI Responses request (as Codex posts it) converted into an Anthropic
// Messages request: system text, messages, thinking settings, output limit,
// sampling, tools and tool choice, each member written in a fixed order so the
// upstream bytes stay stable (prompt caching depends on them).
//
// Usage on the bridge's conversion road:
//   auto registry = build_tool_registry(body);            // kept for the reply side
//   auto converted = responses_to_anthropic(std::move(body), registry);
//   if (!converted) -> 400 with converted.error().display()
//   normalize_tool_schemas(*converted); inject_cache_breakpoints(*converted);
//   json::write_compact(*converted) is the upstream body.
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/proxy_error.hpp"
#include "util/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

inline constexpr std::uint64_t kDefaultMaxTokens = 32000;

// Consumes the request (large strings such as inline images move into the
// result rather than being copied). The registry must have been built from
// the same request before it was consumed.
ProxyResult<json::value> responses_to_anthropic(json::value&& request, const ToolRegistry& registry);
// The same with the converted tools already known: `tools` stands in for them
// (one element per converted tool) and the registry's definitions are unused.
ProxyResult<json::value> responses_to_anthropic(json::value&& request, const ToolRegistry& registry,
                                                const json::array& tools);
// Builds the registry itself.
ProxyResult<json::value> responses_to_anthropic(json::value&& request);
// Leaves the request unchanged (converts a copy).
ProxyResult<json::value> responses_to_anthropic(const json::value& request);

// Parses a request body with the bridge's depth limit; a body that nests too
// deep or is not JSON is an InvalidRequest.
ProxyResult<json::value> parse_responses_request(std::string_view body);

// {"name", "input_schema", "description"?} from one registry definition.
std::optional<json::value> convert_function_tool(const json::value& definition);
// The trimmed text of a non-blank text part ("text", "input_text", "output_text").
std::optional<std::string> is_text_part(const json::value& part);

}  // namespace vorn::bridge
