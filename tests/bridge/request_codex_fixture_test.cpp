// The real first-turn request Codex CLI posts, and a later turn built on it,
// converted and checked against what the upstream requires.
#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "request_pipeline.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace vorn::bridge {
namespace {

json::value load_codex_request() {
    // Binary mode passes the recorded bytes to the parser unchanged.
    std::ifstream in(std::string(VORN_TEST_DATA) + "/codex-cli-responses-request.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return testing::parse_or_die(text.str());
}

// Counts objects that have a cache_control member, each adding at most one. Below depth 64 the
// walk stops, so very deep input cannot exhaust the stack and the count may then be low.
std::size_t count_markers(const json::value& v, std::size_t depth = 0) {
    if (depth > 64) return 0;
    std::size_t n = 0;
    if (v.is_object()) {
        n += v.get_object().contains("cache_control") ? 1 : 0;
        for (const auto& m : v.get_object()) n += count_markers(m.value(), depth + 1);
    } else if (v.is_array()) {
        for (const auto& e : v.get_array()) n += count_markers(e, depth + 1);
    }
    return n;
}

// Every way the converted request could be refused upstream, as readable problems.
std::vector<std::string> upstream_problems(const json::value& converted, const ToolRegistry& registry) {
    std::vector<std::string> problems;
    const auto& messages = converted.at("messages").as_array();
    // Roles must alternate, starting with user. The next expected role is flipped from the role
    // actually seen, so one misplaced message is reported once rather than for every later one.
    std::string expected_role = "user";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string role(messages[i].at("role").as_string());
        if (role != expected_role) problems.push_back("message " + std::to_string(i) + " has role " + role);
        expected_role = role == "user" ? "assistant" : "user";
        // A tool_use counts as answered only by a block with a matching tool_use_id in the very
        // next message; an answer further on does not count.
        for (const auto& block : messages[i].at("content").as_array()) {
            if (string_member(block, "type") != "tool_use") continue;
            const std::string id(block.at("id").as_string());
            bool answered = false;
            if (i + 1 < messages.size())
                for (const auto& reply : messages[i + 1].at("content").as_array())
                    answered = answered || string_member(reply, "tool_use_id") == id;
            if (!answered) problems.push_back("tool_use " + id + " has no tool_result");
        }
    }
    if (count_markers(converted) > 4) problems.push_back("more than 4 cache markers");

    // An upstream name must equal the registry's flat form (namespace, two underscores, name) or
    // fit this alias shape: at most 46 allowed characters, two underscores, 16 lowercase hex
    // digits and an optional numeric suffix. Without the suffix that is at most 46 + 2 + 16 = 64
    // bytes.
    const std::regex alias(R"([A-Za-z0-9_-]{1,46}__[0-9a-f]{16}(_[0-9]+)?)");
    for (const auto& tool : converted.at("tools").as_array()) {
        const std::string name(tool.at("name").as_string());
        if (name.size() > 64) problems.push_back("tool name over 64 bytes: " + name);
        // A name the registry cannot map back could not be turned back into the client's tool, so
        // it is reported and skips the alias check.
        const ToolEntry* entry = registry.find_upstream(name);
        if (!entry) {
            problems.push_back("tool not in the registry: " + name);
            continue;
        }
        const std::string flat = entry->namespace_ ? *entry->namespace_ + "__" + entry->name : entry->name;
        if (name != flat && !std::regex_match(name, alias)) problems.push_back("alias breaks the naming rules: " + name);
    }
    return problems;
}

// The first turn must give exactly one message, and every registry definition must appear as a
// sent tool.
TEST(CodexRequest, FirstTurnConverts) {
    json::value body = load_codex_request();
    const ToolRegistry registry = build_tool_registry(body);
    auto converted = testing::convert_for_upstream(std::move(body));
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(upstream_problems(*converted, registry), std::vector<std::string>{});
    // Developer messages become the system prompt; the effort turns into adaptive thinking.
    EXPECT_TRUE(converted->at("system").is_array());
    EXPECT_EQ(json::write_compact(converted->at("thinking")), R"({"type":"adaptive"})");
    EXPECT_EQ(json::write_compact(converted->at("output_config")), R"({"effort":"high"})");
    EXPECT_EQ(converted->at("messages").as_array().size(), 1u);
    EXPECT_NE(registry.find_upstream("multi_agent_v1__spawn_agent"), nullptr);
    EXPECT_EQ(converted->at("tools").as_array().size(), registry.tool_definitions.size());
}

// Appends a reasoning item carrying a signed thinking block, then two rounds of tool calls and
// their outputs (text and image parts), an assistant reply and a user message. Seven messages are
// expected: the first user turn, then the thinking with the first call, its result, the two
// grouped calls, both results, the assistant text and "thanks". The fourth message's first tool
// uses the flat namespaced name, and exactly four cache markers are placed.
TEST(CodexRequest, LaterTurnWithToolsAndReplayedThinking) {
    json::value body = load_codex_request();
    auto& input = body.at("input").as_array();
    // The block is signed, so encoding yields a value and the dereference below has something to
    // read.
    const auto thinking = encode_thinking_block(
        testing::parse_or_die(R"({"type":"thinking","thinking":"Let me look.","signature":"EqQBCkYIBxgCKkDm"})"));
    input.push_back(json::object{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", json::array()},
                                 {"encrypted_content", *thinking}});
    const char* turns[] = {
        R"({"type":"function_call","call_id":"call_1","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"})",
        R"({"type":"function_call_output","call_id":"call_1","output":"a\nb\n"})",
        R"({"type":"function_call","call_id":"call_2","name":"spawn_agent","namespace":"multi_agent_v1","arguments":"{\"task\":\"x\"}"})",
        R"({"type":"function_call","call_id":"call_3","name":"view_image","arguments":"{\"path\":\"a.png\"}"})",
        R"({"type":"function_call_output","call_id":"call_2","output":[{"type":"input_text","text":"spawned"}]})",
        R"({"type":"function_call_output","call_id":"call_3","output":[{"type":"input_image","image_url":"data:image/png;base64,iVBORw0KGgo="}]})",
        R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Done.\n"}]})",
        R"({"type":"message","role":"user","content":[{"type":"input_text","text":"thanks"}]})",
    };
    for (const char* turn : turns) input.push_back(testing::parse_or_die(turn));

    const ToolRegistry registry = build_tool_registry(body);
    auto converted = testing::convert_for_upstream(std::move(body));
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(upstream_problems(*converted, registry), std::vector<std::string>{});
    const auto& messages = converted->at("messages").as_array();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[1].at("content").at(0).at("type").as_string(), "thinking");
    EXPECT_EQ(messages[3].at("content").at(0).at("name").as_string(), "multi_agent_v1__spawn_agent");
    EXPECT_EQ(count_markers(*converted), 4u);
}

}  // namespace
}  // namespace vorn::bridge
