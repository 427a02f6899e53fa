#pragma once
// The request side of the bridge's conversion road, as the handler runs it:
// registry, conversion, schema normalisation, cache markers, compact text.
#include "bridge/proxy/cache_injector.hpp"
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/providers/transform_codex_anthropic.hpp"
#include "bridge/schema/tool_schema.hpp"

#include <string>

namespace vorn::bridge::testing {

inline ProxyResult<json::value> convert_for_upstream(json::value body) {
    const ToolRegistry registry = build_tool_registry(body);
    auto converted = responses_to_anthropic(std::move(body), registry);
    if (!converted) return converted;
    normalize_tool_schemas(*converted);
    inject_cache_breakpoints(*converted);
    return converted;
}

}  // namespace vorn::bridge::testing
