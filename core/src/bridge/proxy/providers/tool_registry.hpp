#pragma once
// The per-request tool table: which upstream name each Codex tool gets, the
// function-style definition sent upstream for it, and how an upstream name in
// the reply maps back to the tool Codex knows. Built once per request, only
// read afterwards; building is deterministic, so the request side and the reply
// side build identical registries from the same body.
#include "util/json.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bridge {

enum class ToolKind {
    function,            // a top-level function tool
    namespace_function,  // a function tool declared inside a namespace
    custom,              // free-text input
    tool_search,         // the built-in tool search
};

struct ToolEntry {
    std::string name;                       // as Codex gave it, trimmed
    std::optional<std::string> namespace_;  // the trimmed namespace it was declared in
    ToolKind kind = ToolKind::function;
    bool operator==(const ToolEntry&) const = default;
};

// (namespace, name) as Codex names a tool.
struct ToolKey {
    std::optional<std::string> namespace_;
    std::string name;
    auto operator<=>(const ToolKey&) const = default;
};

struct ToolRegistry {
    // {"type": "function", "function": {...}} per registered tool, in order.
    std::vector<json::value> tool_definitions;
    std::set<std::string, std::less<>> upstream_names;
    std::map<std::string, ToolEntry, std::less<>> tools_by_upstream_name;
    std::map<ToolKey, std::string> alias_table;
    bool compaction_requested = false;

    // Exact lookup of an upstream name; nullptr when unknown.
    const ToolEntry* find_upstream(std::string_view upstream_name) const;
    // The upstream name of (namespace, name); nullptr when not registered.
    const std::string* find_alias(std::optional<std::string_view> namespace_, std::string_view name) const;
};

// Upstream names stay within this many bytes when the bridge invents them.
inline constexpr std::size_t kMaxToolNameBytes = 64;

ToolRegistry build_tool_registry(const json::value& request);
// The same without `tool_definitions`, for a request whose converted tools are
// already known.
ToolRegistry build_tool_registry_names(const json::value& request);
// True when the request's input announces tools of its own (additional tools,
// tool search results), which then join the registry.
bool input_declares_tools(const json::value& request);

// An alias of ASCII letters, digits, "_" and "-" ending in "__" and a hash
// (plus "_n" for n > 0), at most 64 bytes.
std::string safe_tool_name(std::optional<std::string_view> namespace_, std::string_view name, std::uint32_t collision);
// "{namespace}__{name}", shortened with a hash suffix when over 64 bytes.
std::string namespaced_tool_name(std::string_view namespace_, std::string_view name);
// The name the upstream knows a tool by, for tools referenced by history items
// and by "tool_choice".
std::string upstream_tool_name(const ToolRegistry& registry, std::string_view name,
                               std::optional<std::string_view> namespace_);

}  // namespace vorn::bridge
