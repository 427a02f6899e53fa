/*
 * Sanitises a JSON Schema in place before it goes upstream. It removes "encrypted" members from
 * every schema object it reaches, forces the top-level "type" to "object", and turns a non-array
 * "required" into an empty array. sanitize_schema_at edits one object and descends through the
 * keywords that classify recognises as a map of schemas, a single schema or a list of schemas.
 * sanitize_nested_at walks arrays element by element and passes objects back in as non-top-level
 * schemas. Both stop past kMaxWalkDepth, and anything deeper is left untouched.
 */
#include "bridge/proxy/providers/parameter_schema.hpp"

#include "bridge/proxy/json_canonical.hpp"

#include <array>
#include <string_view>

namespace vorn::bridge {
namespace {

// Keywords whose value is an object mapping names to schemas.
constexpr std::array<std::string_view, 6> kSchemaMaps = {"properties", "patternProperties", "$defs",
                                                         "definitions", "dependentSchemas", "dependencies"};
// Keywords whose value is a schema (or an array of schemas).
constexpr std::array<std::string_view, 12> kSchemaValues = {
    "items",    "additionalItems",       "contains",      "propertyNames", "additionalProperties", "unevaluatedItems",
    "unevaluatedProperties", "contentSchema", "not", "if",           "then",                 "else"};
// Keywords whose value is an array of schemas.
constexpr std::array<std::string_view, 4> kSchemaLists = {"prefixItems", "allOf", "anyOf", "oneOf"};

enum class Keyword { schema_map, schema_value, schema_list, other };

// A linear scan over three small tables. A key found in none of them is "other", and its value is
// never descended into, so objects under keys such as "default" or "examples" keep any "encrypted"
// member.
Keyword classify(std::string_view key) {
    for (std::string_view keyword : kSchemaMaps)
        if (key == keyword) return Keyword::schema_map;
    for (std::string_view keyword : kSchemaValues)
        if (key == keyword) return Keyword::schema_value;
    for (std::string_view keyword : kSchemaLists)
        if (key == keyword) return Keyword::schema_list;
    return Keyword::other;
}

void sanitize_schema_at(json::value& schema, bool top_level, std::size_t depth);

// Arrays are visited at depth + 1 per element, and objects are sanitised at the same depth. For
// example, "allOf": [{...}] reached from depth 0 gives the array depth 1 and its schemas depth 2.
void sanitize_nested_at(json::value& value, std::size_t depth) {
    if (depth > kMaxWalkDepth) return;
    if (value.is_array()) {
        for (auto& element : value.get_array()) sanitize_nested_at(element, depth + 1);
    } else if (value.is_object()) {
        sanitize_schema_at(value, false, depth);
    }
}

void sanitize_schema_at(json::value& schema, bool top_level, std::size_t depth) {
    // Non-objects (true/false schemas, strings) and anything past the depth bound are returned
    // unchanged.
    if (!schema.is_object() || depth > kMaxWalkDepth) return;
    auto& object = schema.get_object();
    object.erase("encrypted");  // the last member takes the freed place

    if (top_level) {
        const json::value* type = json::find(object, "type");
        // A missing or non-"object" type is overwritten. For example, a top-level {"type":"array"}
        // becomes {"type":"object"}, and {} gains "type":"object".
        if (!type || !type->is_string() || type->get_string() != "object") object["type"] = "object";
    }

    // "required" is only normalised or added. A non-array value becomes [], and an absent one is
    // added as [] only when "additionalProperties" is literally false. {"additionalProperties":{}}
    // gains nothing.
    if (json::value* required = object.if_contains("required")) {
        if (!required->is_array()) *required = json::array();
    } else if (const json::value* extra = json::find(object, "additionalProperties");
               extra && extra->is_bool() && !extra->get_bool()) {
        object["required"] = json::array();
    }

    // One pass over the members: each nested schema is sanitised on its own,
    // so the order of descent does not change the result.
    for (auto& member : object) {
        switch (classify(member.key())) {
        case Keyword::schema_map:
            // A map keyword whose value is not an object is left as it is.
            if (member.value().is_object())
                for (auto& entry : member.value().get_object()) sanitize_nested_at(entry.value(), depth + 1);
            break;
        case Keyword::schema_value: sanitize_nested_at(member.value(), depth + 1); break;
        case Keyword::schema_list:
            if (member.value().is_array())
                for (auto& element : member.value().get_array()) sanitize_nested_at(element, depth + 1);
            break;
        case Keyword::other: break;
        }
    }
}

}  // namespace

json::object empty_object_schema() {
    json::object empty;
    empty["type"] = "object";
    empty["properties"] = json::object();
    return empty;
}

// The caller's parameters are copied, so the original value is not edited. A null pointer, an
// array or a string all fall back to the empty object schema.
json::value tool_parameters_schema(const json::value* parameters) {
    json::value schema;
    if (parameters && parameters->is_object()) {
        schema = *parameters;
    } else {
        schema = empty_object_schema();
    }
    sanitize_json_schema(schema, true);
    return schema;
}

// Starts at depth 0, so the whole kMaxWalkDepth budget is available below the given schema.
void sanitize_json_schema(json::value& schema, bool top_level) { sanitize_schema_at(schema, top_level, 0); }

void sanitize_nested_schema(json::value& value) { sanitize_nested_at(value, 0); }

}  // namespace vorn::bridge
