#pragma once
// Clean-up of a declared function tool's "parameters" before it goes upstream:
// an object schema at the top, no "encrypted" members, "required" always an array.
#include "util/json.hpp"

namespace vorn::bridge {

// The sanitised schema; absent or non-object parameters give
// {"type": "object", "properties": {}}.
json::value tool_parameters_schema(const json::value* parameters);

// {"type": "object", "properties": {}}: the schema of a tool without parameters.
json::object empty_object_schema();

// Edits one schema object in place (top level forces "type": "object").
void sanitize_json_schema(json::value& schema, bool top_level);
// Applies the sanitiser below the top level (arrays element by element).
void sanitize_nested_schema(json::value& value);

}  // namespace vorn::bridge
