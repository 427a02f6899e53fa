/*
 * Flattens each tool input schema that is not a plain object schema into one object schema.
 * merge_schema_node walks a schema's properties, required names, allOf members and anyOf/oneOf
 * alternatives, resolving local "#/" $ref pointers through resolve_schema_ref, and gathers
 * everything into a SchemaAccumulator. A MergeContext holds the root that pointers resolve against
 * and a node count shared by the whole tool. rebuilt_schema then lays the merged properties and
 * required names over the schema's other keywords, and shapes_note turns the original alternatives
 * into text for the tool description.
 */
#include "bridge/schema/tool_schema.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>

namespace vorn::bridge {
namespace {

// Nesting beyond 8 merge levels contributes nothing, a chain of more than 9 $ref hops resolves to
// nothing, and the description note is cut at 3000 bytes.
constexpr std::size_t kMaxMergeDepth = 8;
constexpr std::size_t kMaxRefLinks = 9;
constexpr std::size_t kMaxNoteBytes = 3000;
// Shared definitions referenced from many alternatives at many levels could
// make the merge work grow exponentially with depth; past this many merged
// nodes per tool the rest contributes nothing.
constexpr std::size_t kMaxMergedNodes = 20000;
constexpr std::string_view kNotePrefix = "The arguments must match exactly one of these shapes (JSON Schema): ";

// Properties keyed by name, and required names in first-seen order without duplicates.
struct SchemaAccumulator {
    json::object properties;
    std::vector<std::string> required;
};

// root is the tool's whole input schema, against which "#/..." pointers resolve; merged_nodes
// counts merge_schema_node calls across that tool.
struct MergeContext {
    const json::value& root;
    std::size_t merged_nodes = 0;
};

// A linear scan keeps the list free of duplicates while preserving first-seen order.
void add_required_name(SchemaAccumulator& acc, std::string_view name) {
    for (const auto& present : acc.required)
        if (present == name) return;
    acc.required.emplace_back(name);
}

// An equal schema is kept once; a differing one turns the entry into {"anyOf": [old, new]}, e.g.
// "id" as {"type":"string"} then {"type":"integer"} becomes
// {"anyOf":[{"type":"string"},{"type":"integer"}]}.
void merge_property_schema(SchemaAccumulator& acc, std::string_view name, const json::value& schema) {
    json::value* present = acc.properties.if_contains(name);
    if (!present) {
        acc.properties[name] = schema;
        return;
    }
    if (json_equal(*present, schema)) return;
    // An entry that is exactly a one-key anyOf is treated as an earlier merge result and grown in
    // place, skipping variants already listed.
    if (present->is_object() && present->get_object().size() == 1 && present->get_object().contains("anyOf")) {
        json::value& any_of = present->get_object()["anyOf"];
        if (!any_of.is_array()) return;
        for (const auto& element : any_of.get_array())
            if (json_equal(element, schema)) return;
        any_of.get_array().push_back(schema);
        return;
    }
    json::array alternatives;
    alternatives.push_back(std::move(*present));
    alternatives.push_back(schema);
    json::object wrapped;
    wrapped["anyOf"] = std::move(alternatives);
    *present = std::move(wrapped);
}

// Decodes a JSON Pointer token in two passes, "~1" to "/" first and then "~0" to "~", so "a~1b"
// gives "a/b" and "~01" gives "~1".
std::string unescape_pointer_token(std::string_view token) {
    std::string step;
    step.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
            step += '/';
            ++i;
        } else {
            step += token[i];
        }
    }
    std::string out;
    out.reserve(step.size());
    for (std::size_t i = 0; i < step.size(); ++i) {
        if (step[i] == '~' && i + 1 < step.size() && step[i + 1] == '0') {
            out += '~';
            ++i;
        } else {
            out += step[i];
        }
    }
    return out;
}

// Returns the node itself when it has no $ref and otherwise follows "#/" pointers, chained refs
// included; e.g. "#/$defs/Point" looks up "$defs" then "Point" in root. Any other ref form, a
// missing step or a non-object on the path gives nullptr, and sibling keywords beside a $ref are
// ignored.
const json::value* resolve_schema_ref(const json::value& root, const json::value& node, std::size_t depth) {
    if (!node.is_object()) return nullptr;
    auto ref = string_member(node, "$ref");
    if (!ref) return &node;
    if (depth >= kMaxRefLinks || ref->size() < 2 || !ref->starts_with("#/")) return nullptr;
    std::string_view rest = ref->substr(2);
    const json::value* current = &root;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string token = unescape_pointer_token(rest.substr(0, slash));
        if (!current->is_object()) return nullptr;
        current = json::find(current->get_object(), token);
        if (!current) return nullptr;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return resolve_schema_ref(root, *current, depth + 1);
}

// An explicit "type" decides, as a string or any array entry equal to "object"; without one,
// having properties, required or a combinator makes it an object.
bool qualifies_as_object(const json::value& schema) {
    const json::value* type = json::find(schema, "type");
    if (type && type->is_string()) return type->get_string() == "object";
    if (type && type->is_array()) {
        for (const auto& t : type->get_array())
            if (t.is_string() && t.get_string() == "object") return true;
        return false;
    }
    const auto& object = schema.get_object();
    for (std::string_view key : {"properties", "required", "allOf", "anyOf", "oneOf"})
        if (object.contains(key)) return true;
    return false;
}

void merge_schema_node(MergeContext& ctx, SchemaAccumulator& acc, const json::value& node, std::size_t depth);

// Every alternative's properties are merged into acc, but a name stays required only if each
// alternative requires it: [a,b] and [a,c] add only a. An alternative that fails to resolve or is
// not an object schema brings an empty list and so clears the running set.
void merge_alternatives(MergeContext& ctx, SchemaAccumulator& acc, const json::array& alternatives, std::size_t depth) {
    std::vector<std::string> running;
    bool first = true;
    for (const auto& alternative : alternatives) {
        SchemaAccumulator temporary;
        const json::value* resolved = resolve_schema_ref(ctx.root, alternative, 0);
        if (resolved && qualifies_as_object(*resolved)) merge_schema_node(ctx, temporary, *resolved, depth + 1);
        for (const auto& member : temporary.properties) merge_property_schema(acc, member.key(), member.value());
        if (first) {
            running = std::move(temporary.required);
            first = false;
        } else {
            std::vector<std::string> kept;
            for (auto& name : running)
                if (std::find(temporary.required.begin(), temporary.required.end(), name) != temporary.required.end())
                    kept.push_back(std::move(name));
            running = std::move(kept);
        }
    }
    for (const auto& name : running) add_required_name(acc, name);
}

void merge_schema_node(MergeContext& ctx, SchemaAccumulator& acc, const json::value& node, std::size_t depth) {
    // Depth is checked first, so too-deep nodes are not counted, but a non-object node is counted
    // before its type is checked.
    if (depth > kMaxMergeDepth || ++ctx.merged_nodes > kMaxMergedNodes || !node.is_object()) return;
    const auto& object = node.get_object();
    if (const json::value* properties = json::find(object, "properties"); properties && properties->is_object())
        for (const auto& member : properties->get_object()) merge_property_schema(acc, member.key(), member.value());
    if (const json::value* required = json::find(object, "required"); required && required->is_array())
        for (const auto& name : required->get_array())
            if (name.is_string()) add_required_name(acc, name.get_string());
    // allOf members merge straight into acc, so all their required names stay required.
    if (const json::value* all_of = json::find(object, "allOf"); all_of && all_of->is_array())
        for (const auto& member : all_of->get_array())
            if (const json::value* resolved = resolve_schema_ref(ctx.root, member, 0))
                merge_schema_node(ctx, acc, *resolved, depth + 1);
    // anyOf and oneOf are handled alike, at the current depth.
    for (std::string_view keyword : {"anyOf", "oneOf"})
        if (const json::value* alternatives = json::find(object, keyword); alternatives && alternatives->is_array())
            merge_alternatives(ctx, acc, alternatives->get_array(), depth);
}

// Schemas typed "object" with no allOf, anyOf or oneOf are left as they are; anything else,
// including a schema without "type", is rebuilt.
bool is_plain_object_schema(const json::object& schema) {
    if (schema.contains("allOf") || schema.contains("anyOf") || schema.contains("oneOf")) return false;
    return string_member(schema, "type") == "object";
}

// Other keywords such as "description" or "$defs" are kept. "properties" is written even when
// empty if the original had it, and "required" only when non-empty.
json::value rebuilt_schema(const json::object& schema, SchemaAccumulator acc) {
    json::object rebuilt;
    for (const auto& member : schema) {
        const std::string_view key = member.key();
        if (key == "allOf" || key == "anyOf" || key == "oneOf" || key == "properties" || key == "required" ||
            key == "type")
            continue;
        rebuilt[key] = member.value();
    }
    rebuilt["type"] = "object";
    if (!acc.properties.empty() || schema.contains("properties")) rebuilt["properties"] = std::move(acc.properties);
    if (!acc.required.empty()) {
        json::array required;
        for (auto& name : acc.required) required.emplace_back(name);
        rebuilt["required"] = std::move(required);
    }
    return rebuilt;
}

// anyOf with more than one entry is preferred, then oneOf; a single alternative gives no note. The
// compact JSON is cut to kMaxNoteBytes with utf8::take_bytes and then given an ellipsis.
std::optional<std::string> shapes_note(const json::object& schema) {
    const json::value* shapes = nullptr;
    for (std::string_view keyword : {"anyOf", "oneOf"}) {
        const json::value* candidate = json::find(schema, keyword);
        if (candidate && candidate->is_array() && candidate->get_array().size() > 1) {
            shapes = candidate;
            break;
        }
    }
    if (!shapes) return std::nullopt;
    std::string text = json::write_compact(*shapes);
    if (text.size() > kMaxNoteBytes) {
        text.resize(utf8::take_bytes(text, kMaxNoteBytes).size());
        text += "\xE2\x80\xA6";  // …
    }
    return std::string(kNotePrefix) + text;
}

}  // namespace

std::vector<std::string> normalize_tool_schemas(json::value& request) {
    std::vector<std::string> rebuilt_names;
    if (!request.is_object()) return rebuilt_names;
    json::value* tools = request.get_object().if_contains("tools");
    if (!tools || !tools->is_array()) return rebuilt_names;

    for (auto& tool_value : tools->get_array()) {
        if (!tool_value.is_object()) continue;
        auto& tool = tool_value.get_object();
        json::value* schema = tool.if_contains("input_schema");
        // Non-object schemas and plain object schemas are skipped and not reported.
        if (!schema || !schema->is_object() || is_plain_object_schema(schema->get_object())) continue;

        SchemaAccumulator acc;
        // The root is the schema itself, so $ref pointers resolve only within this tool's
        // input_schema.
        MergeContext ctx{*schema};
        merge_schema_node(ctx, acc, *schema, 0);
        json::value rebuilt = rebuilt_schema(schema->get_object(), std::move(acc));
        // The note is taken from the original schema before it is overwritten.
        auto note = shapes_note(schema->get_object());
        *schema = std::move(rebuilt);

        // A non-blank description has its trailing whitespace trimmed and gets the note after a
        // blank line; otherwise the note becomes the whole description.
        if (note) {
            std::string description;
            if (auto present = string_member(tool, "description"); present && !utf8::is_blank(*present)) {
                description = utf8::trim_end(*present);
                description += "\n\n";
            }
            description += *note;
            tool["description"] = std::move(description);
        }
        // Every rebuilt tool is reported, with or without a note.
        rebuilt_names.emplace_back(string_member(tool, "name").value_or("?"));
    }
    return rebuilt_names;
}

}  // namespace vorn::bridge
