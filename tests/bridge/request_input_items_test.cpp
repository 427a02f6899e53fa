/*
 * Tests how request input items become a chat message list, the cleanup pass over such a list, and
 * two small JSON helpers. convert() runs an item array through convert_input_items and returns
 * either compact JSON or the error text behind an "error: " prefix, so each case compares one
 * string. The cleanup cases feed message lists straight to clean_message_list, without item
 * conversion.
 */
#include "bridge/proxy/providers/input_items.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;

// A reasoning item carrying {"type":"thinking","thinking":"t","signature":"s"}.
const std::string kReasoning =
    R"({"type":"reasoning","encrypted_content":"relaymux-anthropic-thinking-v1:eyJ0eXBlIjoidGhpbmtpbmciLCJ0aGlua2luZyI6InQiLCJzaWduYXR1cmUiOiJzIn0"})";
// The block expected wherever kReasoning appears in the input.
const std::string kThinking = R"({"type":"thinking","thinking":"t","signature":"s"})";

std::string convert(const std::string& items_text) {
    json::value items = parse_or_die(items_text);
    // A fresh, empty registry for each call, so no state carries between cases.
    const ToolRegistry registry;
    auto messages = convert_input_items(items.as_array(), registry);
    if (!messages) return "error: " + messages.error().text;
    return json::write_compact(json::value(std::move(*messages)));
}

// Consecutive items of the same role merge into one message. The tool role, a missing role and
// loose input parts join the user side, while developer, system and non-object items are dropped.
// Inside a content array only input_text and refusal parts survive here: text, untyped,
// bare-string and input_audio parts go, and so does whitespace-only text. Text that is kept stays
// untrimmed, as " x " shows.
TEST(InputItems, Conversion) {
    // Calls take call_id, or id when it is absent. Blank arguments give {}, a custom call's input
    // is wrapped under "input" (empty when missing), and tool_search calls keep only object
    // arguments. An incomplete call is dropped, and Read loses an empty pages member. None of the
    // three reasoning items in the reasoning-only case yields a block. For compaction, an empty
    // payload after the prefix gives the preface and a newline, the unprefixed and last payloads
    // give the note, and the empty context_compaction adds nothing.
    struct Case {
        std::string items;
        std::string messages;
    } cases[] = {
        {R"([{"role":"user","content":"a"},{"type":"message","role":"user","content":[{"type":"input_text","text":"b"}]},{"role":"assistant","content":"c"}])",
         R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},{"role":"assistant","content":[{"type":"text","text":"c"}]}])"},
        {R"([{"role":"tool","content":"x"},{"content":"y"},{"role":"developer","content":"z"},{"role":"system","content":"w"},7,"s"])",
         R"([{"role":"user","content":[{"type":"text","text":"x"},{"type":"text","text":"y"}]}])"},
        {R"([{"role":"user","content":[{"type":"text","text":"x"},{"type":"input_text","text":" x "},{"type":"input_text","text":"   "},{"type":"input_audio"},{"type":"refusal","refusal":"no"},"p",{"text":"t"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":" x "},{"type":"text","text":"no"}]}])"},
        {R"([{"type":"input_text","text":"loose"},{"type":"input_text","text":" "},{"type":"input_image","image_url":"https://e/x.png"}])",
         R"([{"role":"user","content":[{"type":"text","text":"loose"},{"type":"image","source":{"type":"url","url":"https://e/x.png"}}]}])"},
        // A tool result goes in front of the user text it follows.
        {R"([{"role":"user","content":"x"},{"type":"function_call_output","call_id":"c1","output":"ok"},{"type":"custom_tool_call_output","output":"r"}])",
         R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok"},{"type":"tool_result","tool_use_id":"","content":"r"},{"type":"text","text":"x"}]}])"},
        {R"([{"type":"function_call","id":"fc","name":"shell","arguments":" "},{"type":"custom_tool_call","call_id":"k","name":"apply_patch"},{"type":"custom_tool_call","call_id":"k2","name":"p","input":{"a":1}},{"type":"tool_search_call","call_id":"q","arguments":"{\"query\":\"x\"}"},{"type":"tool_search_call","call_id":"q2","arguments":{"query":"y"}},{"type":"function_call","call_id":"z","name":"shell","arguments":"{","status":"incomplete"}])",
         R"([{"role":"assistant","content":[{"type":"tool_use","id":"fc","name":"shell","input":{}},{"type":"tool_use","id":"k","name":"apply_patch","input":{"input":""}},{"type":"tool_use","id":"k2","name":"p","input":{"input":{"a":1}}},{"type":"tool_use","id":"q","name":"tool_search","input":{}},{"type":"tool_use","id":"q2","name":"tool_search","input":{"query":"y"}}]}])"},
        {R"([{"type":"function_call","call_id":"r","name":"Read","arguments":"{\"pages\":\"\",\"file_path\":\"f\"}"}])",
         R"([{"role":"assistant","content":[{"type":"tool_use","id":"r","name":"Read","input":{"file_path":"f"}}]}])"},
        // Reasoning: first after a leading run of thinking, at 0 otherwise, else a new assistant turn.
        {R"([{"role":"assistant","content":"c"},)" + kReasoning + "]",
         R"([{"role":"assistant","content":[)" + kThinking + R"(,{"type":"text","text":"c"}]}])"},
        {"[" + kReasoning + "," + kReasoning + R"(,{"role":"assistant","content":"c"},)" + kReasoning + "]",
         R"([{"role":"assistant","content":[)" + kThinking + "," + kThinking + "," + kThinking + R"(,{"type":"text","text":"c"}]}])"},
        {R"([{"role":"user","content":"u"},)" + kReasoning + "]",
         R"([{"role":"user","content":[{"type":"text","text":"u"}]},{"role":"assistant","content":[)" + kThinking + "]}]"},
        {R"([{"type":"reasoning","encrypted_content":"relaymux-anthropic-thinking-v1:eyJ0eXBlIjoidGhpbmtpbmciLCJ0aGlua2luZyI6InQiLCJzaWduYXR1cmUiOiIifQ"},{"type":"reasoning","encrypted_content":5},{"type":"reasoning"}])",
         "[]"},
        {R"([{"type":"compaction","encrypted_content":"relaymux-compaction-v1:ZG9uZQ"},{"type":"compaction_summary","encrypted_content":"short"},{"type":"context_compaction","encrypted_content":""},{"type":"compaction","encrypted_content":"relaymux-compaction-v1:"},{"type":"compaction","encrypted_content":"relaymux-compaction-v1:_w"}])",
         std::string(R"([{"role":"user","content":[{"type":"text","text":")") + std::string(kSummaryPreface) +
             R"(\ndone"},{"type":"text","text":")" + std::string(kUnreadableSummaryNote) +
             R"("},{"type":"text","text":")" + std::string(kSummaryPreface) + R"(\n"},{"type":"text","text":")" +
             std::string(kUnreadableSummaryNote) + R"("}]}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.items), c.messages) << c.items;
}

// Arguments that parse but are not an object, and arguments that do not parse, both abort the
// whole conversion with an error that names the tool. This differs from blank or incomplete calls,
// which are tolerated.
TEST(InputItems, UnusableArgumentsFailTheConversion) {
    EXPECT_EQ(convert(R"([{"type":"function_call","call_id":"c","name":"shell","arguments":"[1]"}])"),
              "error: Function call arguments for 'shell' must be a JSON object");
    const std::string invalid = convert(R"([{"type":"function_call","call_id":"c","name":"shell","arguments":"{nope"}])");
    EXPECT_TRUE(invalid.starts_with("error: Invalid function_call arguments for 'shell': ")) << invalid;
    // The parser's own message follows the prefix, so only its presence is checked, not its
    // wording.
    EXPECT_GT(invalid.size(), std::string("error: Invalid function_call arguments for 'shell': ").size());
}

// When any tool_use in an assistant turn lacks a one-to-one result by id in the next user message,
// the whole turn is removed, text included, along with its results. A later duplicate result is
// stripped. A list that opens on an assistant turn gets a placeholder user turn first. Trailing
// whitespace, U+3000 included, is trimmed from assistant text, and a turn left blank is removed.
// Empty user content is dropped, while string content and non-object entries pass through. An
// empty result is an error.
TEST(InputItems, CleanUp) {
    struct Case {
        std::string messages;
        std::string cleaned;  // or the error text
    } cases[] = {
        // An unanswered call is dropped; nothing left is an error.
        {R"([{"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"s","input":{}}]}])",
         "cannot convert Codex request: empty messages"},
        {R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"text","text":"x"},{"type":"tool_use","id":"c1"},{"type":"tool_use","id":"c2"}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1"},{"type":"text","text":"b"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"user","content":[{"type":"text","text":"b"}]}])"},
        // Duplicate ids never pair, even when the counts agree.
        {R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"tool_use","id":"c1"},{"type":"tool_use","id":"c1"}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1"},{"type":"tool_result","tool_use_id":"c1"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"a"}]}])"},
        {R"([{"role":"assistant","content":[{"type":"tool_use","id":"c1"}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1"}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1"},{"type":"text","text":"x"}]}])",
         R"j([{"role":"user","content":[{"type":"text","text":"(continuing the conversation)"}]},{"role":"assistant","content":[{"type":"tool_use","id":"c1"}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1"}]},{"role":"user","content":[{"type":"text","text":"x"}]}])j"},
        {R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"text","text":"done  \n"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"text","text":"done"}]}])"},
        {R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"text","text":" \u3000\n"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"a"}]}])"},
        {R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"assistant","content":[{"type":"tool_use","id":"c"}]},{"role":"user","content":[{"type":"text","text":"b"}]}])",
         R"([{"role":"user","content":[{"type":"text","text":"a"}]},{"role":"user","content":[{"type":"text","text":"b"}]}])"},
        {R"([{"role":"user","content":[]},{"role":"user","content":"kept"},"odd"])",
         R"([{"role":"user","content":"kept"},"odd"])"},
    };
    for (const auto& c : cases) {
        auto cleaned = clean_message_list(parse_or_die(c.messages).as_array());
        // Success output and error text share one string, so a case can expect either.
        const std::string got = cleaned ? json::write_compact(json::value(std::move(*cleaned))) : cleaned.error().text;
        EXPECT_EQ(got, c.cleaned) << c.messages;
    }
}

// append_string_field replaces a missing or non-string member with the text and appends to an
// existing string. json_or_empty_object passes any parsed value through, object or not, and turns
// only a parse failure into {}.
TEST(InputItems, SmallHelpers) {
    json::object object = parse_or_die(R"({"a":1,"b":"x"})").as_object();
    append_string_field(object, "a", "p");
    append_string_field(object, "b", "y");
    append_string_field(object, "c", "z");
    EXPECT_EQ(json::write_compact(json::value(object)), R"({"a":"p","b":"xy","c":"z"})");
    EXPECT_EQ(json::write_compact(json_or_empty_object(json::parse("{bad"))), "{}");
    EXPECT_EQ(json::write_compact(json_or_empty_object(json::parse("[1]"))), "[1]");
}

}  // namespace
}  // namespace vorn::bridge
