/*
 * Checks build_tool_registry, which turns a Responses-style request's "tools" and tool-carrying
 * "input" items into four things: upstream function definitions, a table from upstream name to
 * ToolEntry, an alias table from namespace and name to upstream name, and a compaction flag. The
 * naming helpers safe_tool_name, namespaced_tool_name and upstream_tool_name are checked as well.
 * Most tests read the shared kMixedTools request. Expected names, hashed aliases and definition
 * texts are fixed strings, so any change in naming or order shows up as a mismatch.
 */
#include "bridge/proxy/providers/tool_registry.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;
using testing::repeat;

// One request mixing the shapes the registry must sort: padded names, a repeated name under
// another type, a namespace child that clashes with the top-level "mcp__fs", a custom child, a
// bare string, and a definition nested under "function". It also holds entries that give nothing
// ("web_search", a blank name), plus input items that add "late", repeat "Read", reach "deep"
// inside message content and set the compaction flag.
constexpr std::string_view kMixedTools = R"({
  "tools": [
    {"type": "function", "name": " Read ", "description": "read a file",
     "parameters": {"type": "object", "properties": {"path": {"type": "string"}}, "required": ["path"]}, "strict": null},
    {"type": "function", "name": "search", "parameters": {}},
    {"type": "custom", "name": "search", "description": "ignored: same pair as the function above"},
    {"type": "function", "name": "mcp__fs"},
    {"type": "namespace", "name": " mcp ", "tools": [
      {"type": "function", "name": "fs", "description": "files"},
      {"type": "custom", "name": "skipped"},
      {"type": "function", "name": "other"}]},
    {"type": "tool_search"},
    "apply_patch",
    {"type": "function", "strict": false, "extra": 1,
     "function": {"name": "nested", "description": "d", "parameters": {"type": "object", "encrypted": true, "properties": {}}, "strict": true}},
    {"type": "web_search"},
    {"type": "function", "name": "   "}
  ],
  "input": [
    {"type": "additional_tools", "tools": [{"type": "function", "name": "Read"}, {"type": "function", "name": "late"}]},
    {"type": "message", "content": [{"type": "tool_search_output", "tools": [{"type": "function", "name": "deep"}]}]},
    {"type": "compaction_trigger"}
  ]
})";

TEST(ToolRegistry, NamesKindsAndOrder) {
    const ToolRegistry registry = build_tool_registry(parse_or_die(kMixedTools));
    struct Expected {
        const char* upstream;
        const char* name;
        std::optional<std::string> namespace_;
        ToolKind kind;
    } expected[] = {
        {"Read", "Read", std::nullopt, ToolKind::function},
        {"search", "search", std::nullopt, ToolKind::function},
        {"mcp__fs", "mcp__fs", std::nullopt, ToolKind::function},
        // The namespace child's flat name is taken by the top-level tool: it gets an alias.
        {"mcp__fs__5e3ba615aa03fe8a", "fs", "mcp", ToolKind::namespace_function},
        {"mcp__other", "other", "mcp", ToolKind::namespace_function},
        {"tool_search", "tool_search", std::nullopt, ToolKind::tool_search},
        {"apply_patch", "apply_patch", std::nullopt, ToolKind::custom},
        {"nested", "nested", std::nullopt, ToolKind::function},
        {"late", "late", std::nullopt, ToolKind::function},
        {"deep", "deep", std::nullopt, ToolKind::function},
    };
    // Ten entries, kept in order of appearance. web_search, the blank name, the second "search",
    // the custom namespace child and the repeated "Read" from input add no definition.
    ASSERT_EQ(registry.tool_definitions.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(registry.tool_definitions[i].at("function").at("name").as_string(), e.upstream) << i;
        // Both tables must agree with the definition list. The upstream name leads back to the
        // original name, the trimmed namespace and the kind, and that pair leads forward to the
        // same upstream name.
        const ToolEntry* entry = registry.find_upstream(e.upstream);
        ASSERT_NE(entry, nullptr) << e.upstream;
        EXPECT_EQ(*entry, (ToolEntry{e.name, e.namespace_, e.kind})) << e.upstream;
        std::optional<std::string_view> ns;
        if (e.namespace_) ns = *e.namespace_;
        ASSERT_NE(registry.find_alias(ns, e.name), nullptr) << e.name;
        EXPECT_EQ(*registry.find_alias(ns, e.name), e.upstream);
    }
    // Set by the "compaction_trigger" input item; the degenerate-request test shows the type match
    // is case-sensitive.
    EXPECT_TRUE(registry.compaction_requested);
    EXPECT_EQ(registry.find_upstream("read"), nullptr);  // lookups are exact
}

// Pins the exact text of the first eight definitions. A padded name is trimmed and "strict":null
// is kept. Empty parameters gain "type":"object", and missing ones become an empty object schema.
// tool_search gets a fixed query schema, and the bare "apply_patch" gets one "input" string with
// its original definition quoted in the description.
TEST(ToolRegistry, UpstreamDefinitions) {
    const ToolRegistry registry = build_tool_registry(parse_or_die(kMixedTools));
    const std::string expected[] = {
        R"({"type":"function","function":{"name":"Read","description":"read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]},"strict":null}})",
        R"({"type":"function","function":{"name":"search","parameters":{"type":"object"}}})",
        R"({"type":"function","function":{"name":"mcp__fs","parameters":{"type":"object","properties":{}}}})",
        R"({"type":"function","function":{"name":"mcp__fs__5e3ba615aa03fe8a","description":"files","parameters":{"type":"object","properties":{}}}})",
        R"({"type":"function","function":{"name":"mcp__other","parameters":{"type":"object","properties":{}}}})",
        R"({"type":"function","function":{"name":"tool_search","description":"Search and load Codex tools, plugins, connectors, and MCP namespaces for the current task.","parameters":{"type":"object","properties":{"query":{"type":"string","description":"Search query for tools or connectors to load."},"limit":{"type":"integer","description":"Maximum number of tool groups to return."}},"required":["query"]}}})",
        R"({"type":"function","function":{"name":"apply_patch","description":"Original tool definition:\n```json\n{\"name\":\"apply_patch\",\"type\":\"custom\"}\n```","parameters":{"type":"object","properties":{"input":{"type":"string","description":"Raw string input for the original custom tool. Preserve formatting exactly and follow the original tool definition embedded in the description."}},"required":["input"]}}})",
        // The inner "strict" wins; "encrypted" is dropped and the last member takes its place.
        R"({"type":"function","function":{"name":"nested","description":"d","parameters":{"type":"object","properties":{}},"strict":true}})",
    };
    // Only the first eight are compared; "late" and "deep" are covered by the previous test.
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(json::write_compact(registry.tool_definitions[i]), expected[i]) << i;
}

// Two custom tools that differ only in member order, both in the tool and in "format", must give
// identical definitions. So the quoted original definition is written in an order that does not
// follow the input.
TEST(ToolRegistry, CustomDescriptionIgnoresKeyOrder) {
    auto a = build_tool_registry(parse_or_die(R"({"tools":[{"type":"custom","name":"c","format":{"b":1,"a":2}}]})"));
    auto b = build_tool_registry(parse_or_die(R"({"tools":[{"format":{"a":2,"b":1},"name":"c","type":"custom"}]})"));
    EXPECT_EQ(json::write_compact(a.tool_definitions.at(0)), json::write_compact(b.tool_definitions.at(0)));
}

// None of these yields a definition or the flag: a non-object body, an empty object, "tools" and
// "input" given as strings, a "Compaction_trigger" type that differs in case, and a namespace
// whose "tools" member is an object, in which case "children" is not read either.
TEST(ToolRegistry, EmptyAndDegenerateRequests) {
    for (std::string_view body : {R"([])", R"({})", R"({"tools":"x","input":"compaction_trigger"})",
                                  R"({"input":[{"type":"Compaction_trigger"}]})",
                                  R"({"tools":[{"type":"namespace","name":"n","tools":{"a":1},"children":[{"type":"function","name":"f"}]}]})"}) {
        const ToolRegistry registry = build_tool_registry(parse_or_die(body));
        EXPECT_TRUE(registry.tool_definitions.empty()) << body;
        EXPECT_FALSE(registry.compaction_requested) << body;
    }
    // "children" is read when "tools" is absent.
    auto children = build_tool_registry(
        parse_or_die(R"({"tools":[{"type":"namespace","name":"n","children":[{"type":"function","name":"f"}]}]})"));
    // The single child "f" of namespace "n" gets the plain joined name "n__f".
    EXPECT_EQ(children.alias_table.size(), 1u);
    EXPECT_NE(children.find_upstream("n__f"), nullptr);
}

// Both aliases are 64 bytes. The first is 46 "a" plus the 18-byte "__" and hash part; the second
// is 44 "a", that part and "_1".
TEST(ToolRegistry, AliasesAvoidTakenNames) {
    const std::string long_name = repeat("a", 65);
    const std::string alias0 = repeat("a", 46) + "__a13fb5b88b796ad6";
    // A tool declared with exactly the alias the long name would get keeps its
    // plain name; the long name moves on to the next collision number.
    auto registry = build_tool_registry(parse_or_die(R"({"tools":[{"type":"function","name":")" + long_name +
                                                     R"("},{"type":"function","name":")" + alias0 + R"("}]})"));
    EXPECT_EQ(*registry.find_alias(std::nullopt, alias0), alias0);
    EXPECT_EQ(*registry.find_alias(std::nullopt, long_name), repeat("a", 44) + "__a13fb5b88b796ad6_1");
}

// Calls safe_tool_name directly, always with collision number 0. Worked shapes: 65 "a" keep 46
// before the 18-byte hash part, ":" becomes "_", an empty name becomes "t" before the hash, and a
// namespace is joined with "__" before the name.
TEST(ToolRegistry, AliasShapes) {
    struct Case {
        std::optional<std::string> namespace_;
        std::string name;
        std::uint32_t n;
        std::string alias;
    } cases[] = {
        {std::nullopt, repeat("a", 65), 0, repeat("a", 46) + "__a13fb5b88b796ad6"},
        // Non-ASCII characters become one "_" each.
        {std::nullopt, repeat("工", 22), 0, repeat("_", 22) + "__f9a2095b24dbf5de"},
        {std::nullopt, "", 0, "t__573b789cbdcc0102"},
        {"mcp", "fs", 0, "mcp__fs__5e3ba615aa03fe8a"},
        // The namespace's byte length is part of the hashed key.
        {"ab", "c", 0, "ab__c__4c603a75cb90aadd"},
        {"a", "b:c", 0, "a__b_c__f6ef836b3dd58acb"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> ns;
        if (c.namespace_) ns = *c.namespace_;
        const std::string alias = safe_tool_name(ns, c.name, c.n);
        EXPECT_EQ(alias, c.alias) << c.name;
        EXPECT_LE(alias.size(), kMaxToolNameBytes);
    }
    EXPECT_EQ(namespaced_tool_name("ns", "tool"), "ns__tool");
    // Joined, this would be 30 + 2 + 40 = 72 bytes. So the namespace stays whole and the name is
    // cut to 14 bytes before the hash part, giving 30 + 2 + 14 + 18 = 64.
    EXPECT_EQ(namespaced_tool_name(repeat("n", 30), repeat("m", 40)),
              repeat("n", 30) + "__" + repeat("m", 14) + "__8ab10bc078b3f474");
}

// upstream_tool_name maps a name referenced in a request to its upstream name. Names and
// namespaces are trimmed for the registry lookup. An unknown pair with a namespace is joined, an
// unknown long name gets the hashed alias, and an unknown short name comes back as given.
TEST(ToolRegistry, UpstreamNamesOfReferencedTools) {
    const ToolRegistry registry = build_tool_registry(parse_or_die(kMixedTools));
    struct Case {
        std::string name;
        std::optional<std::string> namespace_;
        std::string upstream;
    } cases[] = {
        {" Read ", std::nullopt, "Read"},
        {"fs", " mcp ", "mcp__fs__5e3ba615aa03fe8a"},
        {"unknown", "ns", "ns__unknown"},
        {"unknown", "  ", "unknown"},  // a blank namespace counts as none
        {repeat("x", 65), std::nullopt, repeat("x", 46) + "__a21fca8e5acb070d"},
        {" plain ", std::nullopt, " plain "},  // an unknown short name goes unchanged, untrimmed
        {"", "ns", "ns__"},
        {"  ", std::nullopt, "  "},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> ns;
        if (c.namespace_) ns = *c.namespace_;
        EXPECT_EQ(upstream_tool_name(registry, c.name, ns), c.upstream) << c.name;
    }
}

}  // namespace
}  // namespace vorn::bridge
