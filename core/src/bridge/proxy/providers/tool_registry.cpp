/*
 * Builds the per-request ToolRegistry in two passes. Collection walks the request's "tools" array
 * and every tool list nested in "input" ("additional_tools" and "tool_search_output" items at any
 * depth), keeping the first sighting of each (namespace, name) pair. convert_tool_definitions then
 * gives each collected tool a unique upstream name, handing out declared names before hashed
 * aliases, fills both lookup tables and, when asked, emits a function-style definition per tool.
 * Custom tools become functions taking one string "input", with the original declaration embedded
 * in the description.
 */
#include "bridge/proxy/providers/tool_registry.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/parameter_schema.hpp"
#include "util/utf8.hpp"

#include <memory>
#include <unordered_map>

namespace vorn::bridge {
namespace {

constexpr std::string_view kToolSearchName = "tool_search";
constexpr std::string_view kCustomInputDescription =
    "Raw string input for the original custom tool. Preserve formatting exactly and follow the original tool "
    "definition embedded in the description.";
constexpr std::string_view kToolSearchDescription =
    "Search and load Codex tools, plugins, connectors, and MCP namespaces for the current task.";

enum class DefinitionForm { function, custom, none };

struct CollectedTool {
    DefinitionForm form = DefinitionForm::none;
    // Pointers into the request require the request to outlive the Collector; for a bare-string
    // tool the pointee lives on the heap behind `owned`, so moving the CollectedTool inside the
    // vector leaves this pointer valid.
    const json::value* declaration = nullptr;  // points into the request, or at `owned`
    std::unique_ptr<json::value> owned;        // a custom tool declared as a bare string
    std::string name;
    std::string flat_name;
    std::optional<std::string> namespace_;
    ToolKind kind = ToolKind::function;
    std::string upstream_name;
};

struct Collector {
    std::set<ToolKey> seen;
    std::vector<CollectedTool> tools;

    // Top-level tools use no namespace, so a top-level "x" and a namespaced "x" are different keys
    // and both are kept; a repeated key is ignored, so the first declaration wins.
    bool first_sighting(const std::optional<std::string>& namespace_, const std::string& name) {
        return seen.insert(ToolKey{namespace_, name}).second;
    }
};

std::optional<std::string> trimmed_namespace(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = utf8::trim(*text);
    // A blank namespace name yields none, which makes collect_namespace skip the whole
    // declaration.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The trimmed name of a tool declaration: the nested function's "name" when
// it has that key, else the object's own.
std::optional<std::string> tool_name_of(const json::object& tool) {
    const json::value* name = nullptr;
    const json::value* function = json::find(tool, "function");
    // When "function" is an object holding "name", that member is used even if it is not a string,
    // and the lookup then fails rather than falling back to the outer "name".
    if (function && function->is_object() && function->get_object().contains("name"))
        name = json::find(*function, "name");
    else
        name = json::find(tool, "name");
    if (!name || !name->is_string()) return std::nullopt;
    std::string_view trimmed = utf8::trim(name->get_string());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void add_plain(Collector& c, const json::value* declaration, std::unique_ptr<json::value> owned, ToolKind kind,
               DefinitionForm form) {
    auto name = tool_name_of(declaration->get_object());
    // For a top-level tool the flat name equals the declared name.
    if (!name || !c.first_sighting(std::nullopt, *name)) return;
    CollectedTool tool;
    tool.form = form;
    tool.declaration = declaration;
    tool.owned = std::move(owned);
    tool.flat_name = *name;
    tool.name = std::move(*name);
    tool.kind = kind;
    c.tools.push_back(std::move(tool));
}

void collect_namespace(Collector& c, const json::object& declaration) {
    auto namespace_ = trimmed_namespace(string_member(declaration, "name"));
    if (!namespace_) return;
    // A present "tools" key wins even when it is not an array; "children" is then never consulted
    // and the namespace adds nothing.
    const json::value* children = declaration.contains("tools") ? json::find(declaration, "tools")
                                                                : json::find(declaration, "children");
    if (!children || !children->is_array()) return;
    for (const auto& child : children->get_array()) {
        // Only function children are taken from a namespace; custom or nested namespace entries
        // inside it are ignored.
        if (string_member(child, "type") != "function") continue;
        auto name = tool_name_of(child.get_object());
        if (!name || !c.first_sighting(namespace_, *name)) continue;
        CollectedTool tool;
        tool.form = DefinitionForm::function;
        tool.declaration = &child;
        tool.flat_name = namespaced_tool_name(*namespace_, *name);
        tool.name = std::move(*name);
        tool.namespace_ = namespace_;
        tool.kind = ToolKind::namespace_function;
        c.tools.push_back(std::move(tool));
    }
}

void collect_tools(Collector& c, const json::value& value) {
    if (value.is_string()) {
        json::object custom;
        custom["type"] = "custom";
        custom["name"] = value.get_string();
        auto owned = std::make_unique<json::value>(std::move(custom));
        const json::value* declaration = owned.get();
        add_plain(c, declaration, std::move(owned), ToolKind::custom, DefinitionForm::custom);
        return;
    }
    auto type = string_member(value, "type");
    if (!type) return;
    if (*type == "function") {
        add_plain(c, &value, nullptr, ToolKind::function, DefinitionForm::function);
    } else if (*type == "custom") {
        add_plain(c, &value, nullptr, ToolKind::custom, DefinitionForm::custom);
    } else if (*type == "namespace") {
        collect_namespace(c, value.get_object());
    } else if (*type == "tool_search") {
        // The tool search shares the top-level key "tool_search", so a function already declared
        // with that name suppresses it, and the reverse also holds. It has no declaration and
        // keeps DefinitionForm::none.
        if (!c.first_sighting(std::nullopt, std::string(kToolSearchName))) return;
        CollectedTool tool;
        tool.name = kToolSearchName;
        tool.flat_name = kToolSearchName;
        tool.kind = ToolKind::tool_search;
        c.tools.push_back(std::move(tool));
    }
}

// Tools announced anywhere inside the input, at any depth.
void collect_input_tools(Collector& c, const json::value& value, std::size_t depth) {
    // Depth bounds the recursion on deeply nested input; deeper tool lists are silently not
    // collected.
    if (depth > kMaxWalkDepth) return;
    if (value.is_array()) {
        for (const auto& element : value.get_array()) collect_input_tools(c, element, depth + 1);
        return;
    }
    if (!value.is_object()) return;
    const auto& object = value.get_object();
    auto type = string_member(object, "type");
    if (type == "additional_tools" || type == "tool_search_output") {
        if (const json::value* tools = json::find(object, "tools"); tools && tools->is_array())
            for (const auto& tool : tools->get_array()) collect_tools(c, tool);
    }
    // The walk continues into every member, including the matched "tools" array, so tool lists
    // nested inside other items are found as well.
    for (const auto& member : object) collect_input_tools(c, member.value(), depth + 1);
}

json::value function_definition(const json::object& declaration, const std::string& upstream_name) {
    json::object function;
    // A nested "function" object is copied with its parameters normalised and its name replaced by
    // the upstream name; an outer "strict" is carried over only when the inner object has none. A
    // non-object "function" is passed through unchanged.
    if (const json::value* nested = json::find(declaration, "function")) {
        json::value copy = *nested;
        if (copy.is_object()) {
            auto& inner = copy.get_object();
            inner["parameters"] = tool_parameters_schema(json::find(inner, "parameters"));
            inner["name"] = upstream_name;
            if (const json::value* strict = json::find(declaration, "strict"); strict && !inner.contains("strict"))
                inner["strict"] = *strict;
        }
        json::object definition;
        definition["type"] = "function";
        definition["function"] = std::move(copy);
        return definition;
    }
    function["name"] = upstream_name;
    // A null description is left out rather than sent as null.
    if (const json::value* description = json::find(declaration, "description"); description && !description->is_null())
        function["description"] = *description;
    function["parameters"] = tool_parameters_schema(json::find(declaration, "parameters"));
    if (const json::value* strict = json::find(declaration, "strict")) function["strict"] = *strict;
    json::object definition;
    definition["type"] = "function";
    definition["function"] = std::move(function);
    return definition;
}

json::value custom_definition(const json::value& declaration, const std::string& upstream_name) {
    std::string description = "Original tool definition:\n```json\n";
    // Canonical JSON gives a stable text for the same declaration, so identical requests produce
    // identical definitions.
    write_canonical_json(declaration, description);
    description += "\n```";

    json::object input;
    input["type"] = "string";
    input["description"] = kCustomInputDescription;
    json::object properties;
    properties["input"] = std::move(input);
    json::object parameters;
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    parameters["required"] = json::array{"input"};

    json::object function;
    function["name"] = upstream_name;
    function["description"] = std::move(description);
    function["parameters"] = std::move(parameters);
    json::object definition;
    definition["type"] = "function";
    definition["function"] = std::move(function);
    return definition;
}

json::value tool_search_definition(const std::string& upstream_name) {
    json::object query;
    query["type"] = "string";
    query["description"] = "Search query for tools or connectors to load.";
    json::object limit;
    limit["type"] = "integer";
    limit["description"] = "Maximum number of tool groups to return.";
    json::object properties;
    properties["query"] = std::move(query);
    properties["limit"] = std::move(limit);
    json::object parameters;
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    parameters["required"] = json::array{"query"};

    json::object function;
    function["name"] = upstream_name;
    function["description"] = kToolSearchDescription;
    function["parameters"] = std::move(parameters);
    json::object definition;
    definition["type"] = "function";
    definition["function"] = std::move(function);
    return definition;
}

void convert_tool_definitions(ToolRegistry& registry, std::vector<CollectedTool>& tools, bool with_definitions) {
    // The keys view each tool's flat_name; the vector is not resized while the map lives, so the
    // views stay valid.
    std::unordered_map<std::string_view, std::size_t> flat_counts;
    for (const auto& tool : tools) ++flat_counts[tool.flat_name];

    // Plain names first, so an alias never displaces a name a tool was declared with.
    for (auto& tool : tools) {
        // Blank names and names over 64 bytes never keep their flat name and always get a hashed
        // alias.
        if (utf8::is_blank(tool.flat_name) || tool.flat_name.size() > kMaxToolNameBytes) continue;
        // A namespaced tool whose flat name clashes with another collected tool yields that name.
        // Example: a top-level "a__b" and namespace "a" child "b" both flatten to "a__b" (count
        // 2); the top-level tool keeps "a__b" and the child falls through to safe_tool_name.
        if (flat_counts[tool.flat_name] != 1 && tool.namespace_) continue;
        // This set also holds names taken earlier in this loop, so of two plain tools with the
        // same flat name only the first keeps it.
        if (registry.upstream_names.contains(tool.flat_name)) continue;
        tool.upstream_name = tool.flat_name;
        registry.upstream_names.insert(tool.flat_name);
    }
    for (auto& tool : tools) {
        if (!tool.upstream_name.empty()) continue;
        std::optional<std::string_view> namespace_;
        if (tool.namespace_) namespace_ = *tool.namespace_;
        // Tries collision 0 (no counter suffix), then "_1", "_2" and so on, until the candidate is
        // unused; the hash part of the name stays the same across tries.
        for (std::uint32_t n = 0;; ++n) {
            std::string candidate = safe_tool_name(namespace_, tool.name, n);
            if (registry.upstream_names.contains(candidate)) continue;
            registry.upstream_names.insert(candidate);
            tool.upstream_name = std::move(candidate);
            break;
        }
    }
    for (auto& tool : tools) {
        if (tool.form == DefinitionForm::function &&
            (!tool.declaration->is_object() || string_member(*tool.declaration, "type") != "function"))
            continue;
        // Both directions are recorded: the reply maps an upstream name back to the tool, and
        // history or "tool_choice" maps (namespace, name) forward.
        registry.tools_by_upstream_name[tool.upstream_name] = ToolEntry{tool.name, tool.namespace_, tool.kind};
        registry.alias_table[ToolKey{tool.namespace_, tool.name}] = tool.upstream_name;
        // Without definitions the lookup tables are still filled the same way, so both builds
        // agree on every name.
        if (!with_definitions) continue;
        json::value definition;
        switch (tool.form) {
        case DefinitionForm::function:
            definition = function_definition(tool.declaration->get_object(), tool.upstream_name);
            break;
        case DefinitionForm::custom: definition = custom_definition(*tool.declaration, tool.upstream_name); break;
        // Only the built-in tool search is collected with the none form.
        case DefinitionForm::none: definition = tool_search_definition(tool.upstream_name); break;
        }
        registry.tool_definitions.push_back(std::move(definition));
    }
}

bool is_alias_char(char32_t c) {
    // char32_t comparison keeps this ASCII-only; every other code point, including accented
    // letters, becomes '_' in the alias.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

const ToolEntry* ToolRegistry::find_upstream(std::string_view upstream_name) const {
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    auto it = tools_by_upstream_name.find(upstream_name);
    return it == tools_by_upstream_name.end() ? nullptr : &it->second;
}

const std::string* ToolRegistry::find_alias(std::optional<std::string_view> namespace_, std::string_view name) const {
    // ToolKey has no transparent comparison, so an owned key has to be built for the lookup.
    ToolKey key{namespace_ ? std::optional<std::string>(*namespace_) : std::nullopt, std::string(name)};
    auto it = alias_table.find(key);
    return it == alias_table.end() ? nullptr : &it->second;
}

namespace {

ToolRegistry build_registry(const json::value& request, bool with_definitions) {
    ToolRegistry registry;
    Collector collector;
    // A request that is not an object yields an empty registry, with no tools and no compaction
    // flag.
    if (request.is_object()) {
        const auto& object = request.get_object();
        if (const json::value* tools = json::find(object, "tools"); tools && tools->is_array())
            for (const auto& tool : tools->get_array()) collect_tools(collector, tool);
        const json::value* input = json::find(object, "input");
        if (input) collect_input_tools(collector, *input, 0);
        // Unlike the tool walk, the compaction flag looks only at the top-level items of an
        // "input" array.
        if (input && input->is_array())
            for (const auto& item : input->get_array())
                if (string_member(item, "type") == "compaction_trigger") registry.compaction_requested = true;
    }
    convert_tool_definitions(registry, collector.tools, with_definitions);
    return registry;
}

}  // namespace

ToolRegistry build_tool_registry(const json::value& request) { return build_registry(request, true); }

ToolRegistry build_tool_registry_names(const json::value& request) { return build_registry(request, false); }

// Counts only tools that gained an entry: declarations without a usable name, or repeats of a tool
// already seen, do not make this true.
bool input_declares_tools(const json::value& request) {
    const json::value* input = json::find(request, "input");
    if (!input) return false;
    Collector collector;
    collect_input_tools(collector, *input, 0);
    return !collector.tools.empty();
}

std::string safe_tool_name(std::optional<std::string_view> namespace_, std::string_view name, std::uint32_t collision) {
    std::string display;
    std::string hash_key;
    if (namespace_) {
        display.append(*namespace_).append("__").append(name);
        // Prefixing the namespace length keeps distinct pairs apart: ("a:b", "c") hashes "3:a:b:c"
        // while ("a", "b:c") hashes "1:a:b:c".
        hash_key.append(std::to_string(namespace_->size())).append(":").append(*namespace_).append(":").append(name);
    } else {
        display = name;
        hash_key.append("none::").append(name);
    }
    std::string suffix = "__" + short_hash_hex(hash_key);
    if (collision != 0) suffix += "_" + std::to_string(collision);
    // When the suffix alone reaches 64 bytes, room is 0 and the name is the suffix only.
    const std::size_t room = suffix.size() < kMaxToolNameBytes ? kMaxToolNameBytes - suffix.size() : 0;

    std::string prefix;
    std::size_t pos = 0;
    // Each code point adds exactly one byte, so the prefix never passes `room`; "héllo" becomes
    // "h_llo".
    while (pos < display.size() && prefix.size() < room) {
        const char32_t c = utf8::next(display, pos);
        prefix += is_alias_char(c) ? static_cast<char>(c) : '_';
    }
    // An empty display gets the prefix "t" so the name starts with a letter; the 63-byte bound
    // keeps the total within 64 bytes.
    if (display.empty() && suffix.size() <= 63) prefix = "t";
    return prefix + suffix;
}

std::string namespaced_tool_name(std::string_view namespace_, std::string_view name) {
    std::string full;
    full.reserve(namespace_.size() + 2 + name.size());
    full.append(namespace_).append("__").append(name);
    if (full.size() <= kMaxToolNameBytes) return full;
    // Example: a 60-byte namespace and a 10-byte name make 72 bytes, over the limit, so the result
    // is the first 46 bytes, "__" and a hash of the full 72-byte text.
    std::string result(utf8::take_bytes(full, 46));
    result += "__";
    result += short_hash_hex(full);
    return result;
}

std::string upstream_tool_name(const ToolRegistry& registry, std::string_view name,
                               std::optional<std::string_view> namespace_) {
    std::optional<std::string_view> ns;
    // A blank namespace counts as none, so it resolves like a top-level tool.
    if (namespace_ && !utf8::is_blank(*namespace_)) ns = utf8::trim(*namespace_);
    const std::string_view trimmed = utf8::trim(name);
    // An empty or blank name is not looked up: with a namespace it becomes "{namespace}__";
    // otherwise the name is returned as given, untrimmed.
    if (trimmed.empty()) return ns ? namespaced_tool_name(*ns, "") : std::string(name);
    // A registered alias wins over any derived name, so lookups match what
    // convert_tool_definitions assigned.
    if (const std::string* alias = registry.find_alias(ns, trimmed)) return *alias;
    if (ns) return namespaced_tool_name(*ns, trimmed);
    if (trimmed.size() > kMaxToolNameBytes) return safe_tool_name(std::nullopt, trimmed, 0);
    // An unregistered top-level name within 64 bytes is returned untrimmed, exactly as passed in.
    return std::string(name);
}

}  // namespace vorn::bridge
