/*
 * Table-driven tests of the conversion from a Responses-style request to the Messages format. The
 * convert helper turns each outcome into one comparable string: either the compact JSON, or the
 * error's display text. That lets success and refusal rows share one table. Separate tests cover
 * tool_choice mapping, single function-tool definitions, and refusal of deep nesting by both the
 * parser and the converter. The last two check that the rvalue overload moves large inline media
 * strings rather than copying them, and that the const overload leaves its argument untouched.
 */
#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/transform_codex_anthropic.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;

// The request is parsed with parse_or_die, so a malformed test literal stops the test rather than
// reaching the converter. An error is compared through its display text, which includes the
// "Invalid request:" prefix seen in the tables.
std::string convert(const std::string& request) {
    auto converted = responses_to_anthropic(parse_or_die(request));
    return converted ? json::write_compact(*converted) : converted.error().display();
}

// In the first row, instructions "  Be brief.  " is trimmed, and the developer parts "L" and " "
// keep only "L". The system string " S " becomes "S", and the three pieces join with blank lines
// into "Be brief.\n\nL\n\nS". A non-string model such as 7 is dropped. max_output_tokens survives
// only as a positive integer, so 0, -5, 1000.5 and "4096" all fall back to 32000. With a reasoning
// effort, thinking turns adaptive, the effort moves to output_config and temperature is left out.
TEST(RequestConversion, TopLevelMembers) {
    // Expected messages member for the single user text "x"; a bare string input and a one-part
    // user message both end up as this one text block.
    const std::string user_x = R"("messages":[{"role":"user","content":[{"type":"text","text":"x"}]}])";
    struct Case {
        std::string request;
        std::string converted;
    } cases[] = {
        {R"({"model":"claude-x","instructions":"  Be brief.  ","input":[{"role":"developer","content":[{"type":"input_text","text":"L"},{"type":"input_text","text":" "}]},{"role":"system","type":"other","content":" S "},{"role":"user","content":"x"}]})",
         R"({"model":"claude-x","system":"Be brief.\n\nL\n\nS",)" + user_x + R"(,"max_tokens":32000})"},
        {R"({"input":"x","model":7})", "{" + user_x + R"(,"max_tokens":32000})"},
        {R"({"model":"claude-x","input":"   "})", "Invalid request: cannot convert Codex request: empty messages"},
        {R"({"model":"claude-x"})", "Invalid request: cannot convert Codex request: empty messages"},
        {R"([1,2])", "Invalid request: cannot convert Codex request: empty messages"},
        {R"({"input":"x","max_output_tokens":0})", "{" + user_x + R"(,"max_tokens":32000})"},
        {R"({"input":"x","max_output_tokens":-5})", "{" + user_x + R"(,"max_tokens":32000})"},
        {R"({"input":"x","max_output_tokens":1000.5})", "{" + user_x + R"(,"max_tokens":32000})"},
        {R"({"input":"x","max_output_tokens":"4096"})", "{" + user_x + R"(,"max_tokens":32000})"},
        {R"({"input":"x","max_output_tokens":4096})", "{" + user_x + R"(,"max_tokens":4096})"},
        // Sampling values are copied as they came, whatever their type, when thinking stays off.
        {R"({"input":"x","temperature":"hot","top_p":null,"stream":"yes"})",
         "{" + user_x + R"(,"max_tokens":32000,"temperature":"hot","top_p":null,"stream":"yes"})"},
        {R"({"model":"claude-sonnet-4-6","input":"x","temperature":0.2,"reasoning":{"effort":"low"}})",
         R"({"model":"claude-sonnet-4-6",)" + user_x +
             R"(,"thinking":{"type":"adaptive"},"output_config":{"effort":"low"},"max_tokens":32000})"},
        {R"({"input":"x","tool_choice":"required","parallel_tool_calls":false})", "{" + user_x + R"(,"max_tokens":32000})"},
    };
    // Streaming the request after a failure names the failing row.
    for (const auto& c : cases) EXPECT_EQ(convert(c.request), c.converted) << c.request;
}

// The prefix declares a plain function f, a namespace ns holding g, and a custom tool c, so named
// choices can be resolved against them. "required" becomes "any". Unknown strings, null, arrays
// and unrecognised object types all fall back to auto. A namespaced function is named "ns__g",
// while a custom tool ignores its namespace. parallel_tool_calls false adds
// disable_parallel_tool_use even with none. A non-boolean "false" leaves no tool_choice at all.
TEST(RequestConversion, ToolChoice) {
    const std::string prefix =
        R"({"input":"x","tools":[{"type":"function","name":"f"},{"type":"namespace","name":"ns","tools":[{"type":"function","name":"g"}]},{"type":"custom","name":"c"}])";
    struct Case {
        std::string extra;
        std::string choice;  // the converted "tool_choice", or "" for none
    } cases[] = {
        {R"("tool_choice":"auto")", R"({"type":"auto"})"},
        {R"("tool_choice":"none")", R"({"type":"none"})"},
        {R"("tool_choice":"required")", R"({"type":"any"})"},
        {R"("tool_choice":"sometimes")", R"({"type":"auto"})"},
        {R"("tool_choice":null)", R"({"type":"auto"})"},
        {R"("tool_choice":[1])", R"({"type":"auto"})"},
        {R"("tool_choice":{"type":"web_search"})", R"({"type":"auto"})"},
        {R"("tool_choice":{"type":"function","name":"g","namespace":"ns"})", R"({"type":"tool","name":"ns__g"})"},
        {R"("tool_choice":{"type":"function","name":"f"})", R"({"type":"tool","name":"f"})"},
        {R"("tool_choice":{"type":"custom","name":"c","namespace":"ignored"})", R"({"type":"tool","name":"c"})"},
        {R"("tool_choice":{"type":"tool_search"})", R"({"type":"tool","name":"tool_search"})"},
        {R"("parallel_tool_calls":false)", R"({"type":"auto","disable_parallel_tool_use":true})"},
        {R"("tool_choice":"none","parallel_tool_calls":false)", R"({"type":"none","disable_parallel_tool_use":true})"},
        {R"("tool_choice":"none","parallel_tool_calls":true)", R"({"type":"none"})"},
        {R"("parallel_tool_calls":"false")", ""},
    };
    // Each row appends its members to the shared prefix and closes the object; only the
    // tool_choice member of the result is compared.
    for (const auto& c : cases) {
        auto converted = responses_to_anthropic(parse_or_die(prefix + "," + c.extra + "}"));
        ASSERT_TRUE(converted) << c.extra;
        const json::value* choice = json::find(*converted, "tool_choice");
        // An absent tool_choice reads as the empty string, matching rows that expect none.
        EXPECT_EQ(choice ? json::write_compact(*choice) : "", c.choice) << c.extra;
    }
}

// For the nested "function" form, the name is trimmed, and missing parameters become an empty
// object schema. Given parameters keep their keys, but "type" is forced to "object": it is
// appended after properties when absent, or overwrites "array" while items stays. description is
// copied only when it is a string, even an empty one, so 3 is dropped. A blank name, a non-object
// function or a non-object definition yields no tool.
TEST(RequestConversion, FunctionToolDefinitions) {
    struct Case {
        const char* definition;
        const char* tool;  // nullptr: none
    } cases[] = {
        {R"({"type":"function","function":{"name":" f ","parameters":{}}})",
         R"({"name":"f","input_schema":{"type":"object","properties":{}}})"},
        {R"({"type":"function","function":{"name":"f","description":""}})",
         R"({"name":"f","input_schema":{"type":"object","properties":{}},"description":""})"},
        {R"({"type":"function","function":{"name":"f","parameters":{"properties":{"a":{}}},"description":3}})",
         R"({"name":"f","input_schema":{"properties":{"a":{}},"type":"object"}})"},
        {R"({"type":"function","function":{"name":"f","parameters":{"type":"array","items":{}}}})",
         R"({"name":"f","input_schema":{"type":"object","items":{}}})"},
        {R"({"type":"function","function":{"name":"   "}})", nullptr},
        {R"({"type":"function","function":"f"})", nullptr},
        {R"([1])", nullptr},
    };
    for (const auto& c : cases) {
        auto tool = convert_function_tool(parse_or_die(c.definition));
        if (!c.tool) {
            EXPECT_FALSE(tool) << c.definition;
            continue;
        }
        ASSERT_TRUE(tool) << c.definition;
        // Key order is part of the expectation, since the compact writings are compared as
        // strings.
        EXPECT_EQ(json::write_compact(*tool), c.tool);
    }
}

// Three hundred nested brackets are refused at parse time with InvalidRequest, before any
// conversion runs.
TEST(RequestConversion, DeepNestingIsRefusedNotACrash) {
    const std::string deep = testing::repeat("[", 300) + testing::repeat("]", 300);
    auto parsed = parse_responses_request(R"({"input":)" + deep + "}");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ProxyErrorKind::InvalidRequest);

    // A value built in memory (no parser limit) is refused by the conversion itself.
    json::value nested = json::array();
    // Each pass moves the previous value into a fresh one-element array, so the build stays
    // linear; after 5000 passes the value is 5001 arrays deep.
    for (int i = 0; i < 5000; ++i) {
        json::array wrapper;
        wrapper.push_back(std::move(nested));
        nested = std::move(wrapper);
    }
    json::object request;
    request["model"] = "claude-x";
    request["input"] = json::array{json::object{{"type", "function_call_output"}, {"call_id", "c"}}};
    // The deep value sits in the output of a function_call_output item, and the converter refuses
    // it with the 256-level message.
    request["input"].as_array()[0].as_object()["output"] = std::move(nested);
    auto converted = responses_to_anthropic(json::value(std::move(request)));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().text, "request nests deeper than 256 levels");
}

// Two 1 MiB payloads (1 << 20 = 1048576 bytes of 'A') make any copy costly. The test compares
// buffer addresses rather than timing: the converted source data must point at the very buffers
// captured from the parsed request.
TEST(RequestConversion, InlineMediaMovesInsteadOfBeingCopied) {
    const std::string data(1 << 20, 'A');
    json::value request = parse_or_die(R"({"model":"claude-x","input":[{"role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,)" +
                                       data + R"("},{"type":"input_file","file_data":"data:application/pdf;base64,)" + data + R"("}]}]})");
    auto& parts = request.at("input").at(0).at("content").as_array();
    // Addresses are captured before the request is moved; only the pointers are compared
    // afterwards, and the moved-from request is not read again.
    const char* image_buffer = parts[0].at("image_url").as_string().data();
    const char* file_buffer = parts[1].at("file_data").as_string().data();

    auto converted = responses_to_anthropic(std::move(request));
    ASSERT_TRUE(converted);
    const auto& blocks = converted->at("messages").at(0).at("content").as_array();
    EXPECT_EQ(blocks[0].at("source").at("data").as_string().data(), image_buffer);
    EXPECT_EQ(blocks[1].at("source").at("data").as_string().data(), file_buffer);
    // The contents also equal the raw payload, so the data URL prefix up to the comma was stripped
    // without reallocating.
    EXPECT_EQ(blocks[0].at("source").at("data").as_string(), data);
}

// Media in the const overload cannot be moved out, so the request's compact writing must be
// identical before and after the conversion.
TEST(RequestConversion, ConstOverloadLeavesTheRequestAlone) {
    const json::value request = parse_or_die(
        R"({"model":"claude-x","input":[{"role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,QUJD"}]}]})");
    const std::string before = json::write_compact(request);
    auto converted = responses_to_anthropic(request);
    ASSERT_TRUE(converted);
    EXPECT_EQ(json::write_compact(request), before);
}

}  // namespace
}  // namespace vorn::bridge
