#pragma once
// The upstream wants each tool's "input_schema" to be one object schema with
// its properties listed directly. Schemas that combine alternatives
// ("allOf", "anyOf", "oneOf", "$ref") are flattened: properties of all
// alternatives merged, names required by every alternative kept required, and
// the alternative shapes described in the tool's description.
#include "util/json.hpp"

#include <string>
#include <vector>

namespace vorn::bridge {

// Rewrites the tools of an Anthropic request in place; returns the names of
// the rebuilt tools in tool order ("?" for a tool without a string name).
std::vector<std::string> normalize_tool_schemas(json::value& request);

}  // namespace vorn::bridge
