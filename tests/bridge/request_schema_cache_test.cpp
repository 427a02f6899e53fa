/*
 * Checks normalize_tool_schemas and inject_cache_breakpoints, which both edit a parsed request in
 * place. Each test parses hand-built request text, runs one function and compares compact JSON
 * text, so member order is checked as well as content. The schema tests cover how anyOf, oneOf,
 * allOf and "$ref" into "$defs" are flattened into one object schema, and which tools get reported
 * by name. They also cover the bounds on reference chains, nesting depth, shared work and note
 * length. The cache test covers where "cache_control" markers land around markers already present.
 */
#include "bridge/proxy/cache_injector.hpp"
#include "bridge/schema/tool_schema.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;
using testing::repeat;

// Traced from the cases: a missing "type" is added, with "properties" moved after the members
// already there. anyOf keeps only the names every object alternative requires, so ["a"] and
// ["a","b"] give ["a"]. allOf keeps the union, so ["x"] and ["z"] give ["x","z"], and reads "~1"
// in a "$ref" as "/". A lone oneOf alternative is flattened with no note.
TEST(ToolSchemaNormalisation, RebuildsCombinedSchemas) {
    // Prefix of the note added when anyOf or oneOf has several alternatives; their compact JSON
    // follows it. An existing description is trimmed at the end and separated from the note by a
    // blank line, so "Pick.  " becomes "Pick.\n\n" followed by the note.
    const std::string note = "The arguments must match exactly one of these shapes (JSON Schema): ";
    struct Case {
        std::string tool;      // one Anthropic tool
        std::string expected;  // the tool afterwards
        // Whether the tool appears in the returned list; only the first case, already an object
        // schema with "type", is left untouched and unreported.
        bool reported;
    } cases[] = {
        {R"({"name":"t","input_schema":{"type":"object","properties":{"a":{}}}})",
         R"({"name":"t","input_schema":{"type":"object","properties":{"a":{}}}})", false},
        {R"({"name":"t","input_schema":{"properties":{"a":{}},"description":"d"}})",
         R"({"name":"t","input_schema":{"description":"d","type":"object","properties":{"a":{}}}})", true},
        {R"({"name":"t","description":"Pick.  ","input_schema":{"anyOf":[{"type":"object","properties":{"a":{"type":"string"}},"required":["a"]},{"type":"object","properties":{"b":{"type":"integer"}},"required":["a","b"]}]}})",
         R"({"name":"t","description":"Pick.\n\n)" + note +
             R"([{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"string\"}},\"required\":[\"a\"]},{\"type\":\"object\",\"properties\":{\"b\":{\"type\":\"integer\"}},\"required\":[\"a\",\"b\"]}]","input_schema":{"type":"object","properties":{"a":{"type":"string"},"b":{"type":"integer"}},"required":["a"]}})",
         true},
        // Conflicting property schemas collect into anyOf; a repeat adds nothing; a non-object alternative empties "required".
        {R"({"input_schema":{"oneOf":[{"properties":{"p":{"type":"string"}},"required":["p"]},{"properties":{"p":{"type":"integer"}},"required":["p"]},{"properties":{"p":{"type":"string"}}},{"type":"string"}]}})",
         R"({"input_schema":{"type":"object","properties":{"p":{"anyOf":[{"type":"string"},{"type":"integer"}]}}},"description":")" +
             note +
             R"([{\"properties\":{\"p\":{\"type\":\"string\"}},\"required\":[\"p\"]},{\"properties\":{\"p\":{\"type\":\"integer\"}},\"required\":[\"p\"]},{\"properties\":{\"p\":{\"type\":\"string\"}}},{\"type\":\"string\"}]"})",
         true},
        {R"({"name":"t","input_schema":{"$defs":{"Base":{"properties":{"x":{}},"required":["x"]},"a/b":{"properties":{"y":{}}}},"allOf":[{"$ref":"#/$defs/Base"},{"$ref":"#/$defs/a~1b"},{"properties":{"z":{}},"required":["z"]}]}})",
         R"({"name":"t","input_schema":{"$defs":{"Base":{"properties":{"x":{}},"required":["x"]},"a/b":{"properties":{"y":{}}}},"type":"object","properties":{"x":{},"y":{},"z":{}},"required":["x","z"]}})",
         true},
        // The schema's own top-level "$ref" is not followed.
        {R"({"name":"t","input_schema":{"$ref":"#/$defs/A","$defs":{"A":{"properties":{"q":{}}}}}})",
         R"({"name":"t","input_schema":{"$ref":"#/$defs/A","$defs":{"A":{"properties":{"q":{}}}},"type":"object"}})", true},
        {R"({"name":"t","input_schema":{"oneOf":[{"properties":{"a":{}}}]}})",
         R"({"name":"t","input_schema":{"type":"object","properties":{"a":{}}}})", true},
    };
    // Each tool becomes the sole element of a "tools" array, and only that element is compared.
    for (const auto& c : cases) {
        json::value request = parse_or_die(R"({"tools":[)" + c.tool + "]}");
        const auto names = normalize_tool_schemas(request);
        EXPECT_EQ(json::write_compact(request.at("tools").at(0)), c.expected) << c.tool;
        EXPECT_EQ(names.size(), c.reported ? 1u : 0u) << c.tool;
        if (c.reported && !names.empty()) {
            // A tool without "name" is reported as "?". The guard keeps a wrong count from
            // indexing an empty list.
            EXPECT_EQ(names[0], request.at("tools").at(0).as_object().contains("name") ? "t" : "?");
        }
    }
}

TEST(ToolSchemaNormalisation, BoundsReferencesDepthAndNoteLength) {
    // Nine "$ref" links are followed; a chain of ten is cut and contributes nothing.
    auto chain = [](const std::string& name, int links, const std::string& target) {
        // Builds "$defs" members name1..nameN, each a "$ref" to the next, with the last holding
        // one property. For example, chain("a", 2, "x") gives
        // "a1":{"$ref":"#/$defs/a2"},"a2":{"properties":{"x":{}}}. There is no trailing comma, so
        // the caller joins chains with one.
        std::string defs;
        for (int i = 1; i < links; ++i)
            defs += "\"" + name + std::to_string(i) + "\":{\"$ref\":\"#/$defs/" + name + std::to_string(i + 1) + "\"},";
        defs += "\"" + name + std::to_string(links) + "\":{\"properties\":{\"" + target + "\":{}}}";
        return defs;
    };
    json::value request = parse_or_die(R"({"tools":[{"name":"t","input_schema":{"$defs":{)" + chain("a", 9, "nine") + "," +
                                       chain("b", 10, "ten") +
                                       R"(},"allOf":[{"$ref":"#/$defs/a1"},{"$ref":"#/$defs/b1"}]}}]})");
    normalize_tool_schemas(request);
    EXPECT_EQ(json::write_compact(request.at("tools").at(0).at("input_schema").at("properties")), R"({"nine":{}})");

    // Nine nested allOf steps: the innermost properties lie deeper than 8 and contribute nothing.
    std::string nested = R"({"properties":{"bottom":{}}})";
    // Each pass makes the text so far the sole allOf alternative of a new level with property
    // p<i>. After nine passes the outermost level holds p8, p0 lies eight steps down and "bottom"
    // lies nine steps down.
    for (int i = 0; i < 9; ++i) nested = R"({"properties":{"p)" + std::to_string(i) + R"(":{}},"allOf":[)" + nested + "]}";
    request = parse_or_die(R"({"tools":[{"name":"t","input_schema":)" + nested + "}]}");
    normalize_tool_schemas(request);
    EXPECT_FALSE(request.at("tools").at(0).at("input_schema").at("properties").as_object().contains("bottom"));
    // p0 still merges, so the cut falls between eight and nine steps.
    EXPECT_TRUE(request.at("tools").at(0).at("input_schema").at("properties").as_object().contains("p0"));

    // Each "é" is two UTF-8 bytes, so the description alone is 4000 bytes, and the note's JSON of
    // both alternatives runs past the cut.
    const std::string big = repeat("é", 2000);
    request = parse_or_die(R"({"tools":[{"name":"t","input_schema":{"anyOf":[{"description":")" + big +
                           R"("},{"type":"object"}]}}]})");
    normalize_tool_schemas(request);
    const std::string description(request.at("tools").at(0).at("description").as_string());
    // The "…" mark is three UTF-8 bytes, hence the "+ 3" in both bounds.
    EXPECT_TRUE(description.ends_with("…"));
    const std::string prefix = "The arguments must match exactly one of these shapes (JSON Schema): ";
    EXPECT_LE(description.size(), prefix.size() + 3000 + 3);
    // Together the bounds allow 2998 to 3000 bytes of JSON before the "…", so the exact cut point
    // within a run of two-byte characters is not pinned.
    EXPECT_GE(description.size(), prefix.size() + 2999 + 3 - 1);
}

// L0 to L7 each name the next level ten times, and L8 holds "leaf". The checks cover only the
// report and L0's own "p0", not how deep the merge reached.
TEST(ToolSchemaNormalisation, SharedDefinitionsDoNotMultiplyTheWork) {
    // Every level refers to the next one ten times: 10^8 merges without a work bound.
    std::string defs;
    for (int level = 0; level < 8; ++level) {
        std::string refs;
        for (int i = 0; i < 10; ++i) refs += std::string(i ? "," : "") + R"({"$ref":"#/$defs/L)" + std::to_string(level + 1) + R"("})";
        // Each level has its own property; the trailing comma leaves room for the L8 member added
        // after the loop.
        defs += R"("L)" + std::to_string(level) + R"(":{"properties":{"p)" + std::to_string(level) + R"(":{}},"allOf":[)" + refs + "]},";
    }
    defs += R"("L8":{"properties":{"leaf":{}}})";
    json::value request = parse_or_die(R"({"tools":[{"name":"t","input_schema":{"$defs":{)" + defs +
                                       R"(},"allOf":[{"$ref":"#/$defs/L0"}]}}]})");
    EXPECT_EQ(normalize_tool_schemas(request), std::vector<std::string>{"t"});
    EXPECT_TRUE(request.at("tools").at(0).at("input_schema").at("properties").as_object().contains("p0"));
}

// Read together, the cases place at most four markers, in turn on the last tool, the system
// prompt, the newest message and an earlier user turn, stopping once four exist. A string system
// prompt becomes a one-block text array in the same member position, and a new marker goes last in
// its block.
TEST(CacheMarkers, Placement) {
    // Member text the injector appends. marked puts it last, so pre-marked blocks and newly marked
    // blocks print alike.
    const std::string m = R"("cache_control":{"type":"ephemeral"})";
    const std::string marked = R"({"type":"text","text":"x",)" + m + "}";
    const std::string plain = R"({"type":"text","text":"x"})";
    auto msg = [](const char* role, const std::string& blocks) {
        return std::string(R"({"role":")") + role + R"(","content":[)" + blocks + "]}";
    };
    struct Case {
        std::string request;
        std::string expected;
    } cases[] = {
        // Four markers already present: unchanged.
        {R"({"messages":[)" + msg("user", marked + "," + marked + "," + marked + "," + marked) + R"(],"tools":[{"name":"a"}],"system":"s"})",
         R"({"messages":[)" + msg("user", marked + "," + marked + "," + marked + "," + marked) + R"(],"tools":[{"name":"a"}],"system":"s"})"},
        // Three present: only the last tool is marked and the system prompt stays a string.
        {R"({"system":"s","messages":[)" + msg("user", marked + "," + marked + "," + marked) + R"(],"tools":[{"name":"a"}]})",
         R"({"system":"s","messages":[)" + msg("user", marked + "," + marked + "," + marked) + R"(],"tools":[{"name":"a",)" + m + "}]}"},
        // None present: last tool, system, newest message, the user turn before the last.
        {R"({"system":"s","tools":[{"name":"a"},{"name":"b"}],"messages":[)" + msg("user", plain) + "," + msg("assistant", plain) + "," + msg("user", plain) + "," + msg("assistant", plain) + "]}",
         R"({"system":[{"type":"text","text":"s",)" + m + R"(}],"tools":[{"name":"a"},{"name":"b",)" + m + R"(}],"messages":[)" + msg("user", marked) + "," + msg("assistant", plain) + "," + msg("user", plain) + "," + msg("assistant", marked) + "]}"},
        // Thinking blocks are passed over; a message of only thinking gives way to the one before.
        {R"({"messages":[)" + msg("user", plain) + "," + msg("assistant", plain + R"(,{"type":"thinking"})") + "," + msg("assistant", R"({"type":"redacted_thinking"})") + "]}",
         R"({"messages":[)" + msg("user", plain) + "," + msg("assistant", marked + R"(,{"type":"thinking"})") + "," + msg("assistant", R"({"type":"redacted_thinking"})") + "]}"},
        // A newest block already marked: the latest marker moves to an earlier message; with 3 messages no earlier-user marker.
        {R"({"messages":[)" + msg("user", plain) + "," + msg("assistant", plain) + "," + msg("user", marked) + "]}",
         R"({"messages":[)" + msg("user", plain) + "," + msg("assistant", marked) + "," + msg("user", marked) + "]}"},
        // A last tool already marked costs nothing; an empty system string still becomes a block.
        {R"({"tools":[{"name":"a",)" + m + R"(}],"system":"","messages":[{"role":"user","content":"str"}]})",
         R"({"tools":[{"name":"a",)" + m + R"(}],"system":[{"type":"text","text":"",)" + m + R"(}],"messages":[{"role":"user","content":"str"}]})"},
        // A non-object last tool spends its place.
        {R"({"tools":["x"],"system":[)" + marked + R"(],"messages":[)" + msg("user", plain + ",7") + "]}",
         R"({"tools":["x"],"system":[)" + marked + R"(],"messages":[)" + msg("user", plain + ",7") + "]}"},
    };
    // The whole request is compared, so a change to a member that should stay, such as string
    // content or the block 7, also fails.
    for (const auto& c : cases) {
        json::value request = parse_or_die(c.request);
        inject_cache_breakpoints(request);
        EXPECT_EQ(json::write_compact(request), c.expected) << c.request;
    }
}

}  // namespace
}  // namespace vorn::bridge
