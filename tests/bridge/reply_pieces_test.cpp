// Rules of the reply side that the recorded bodies do not show on their own:
// usage arithmetic, the folding of whole bodies, read failures, and the
// compaction item's id.
#include "bridge/proxy/providers/codex_compaction.hpp"
#include "bridge/proxy/providers/whole_reply.hpp"
#include "reply_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::bridge {
namespace {

using namespace vorn::bridge::testing;

// Parses a test literal, recording a non-fatal failure that shows the text if it is refused, and
// returns a default value then so the calling test still runs and reports its own mismatch.
json::value parse_json(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed.parsed : json::value();
}

// Each case pairs an upstream usage object with convert_usage's expected compact output. A JSON
// null gives all-zero figures. Cache reads are added into input_tokens (10 + 5 = 15), and total is
// input plus output (15 + 7 = 22). Negative, fractional and string figures count as zero, so only
// cache creation survives (input 0 + 4 = 4, total 4), and that nonzero figure is also passed
// through under its own key. The maximal unsigned input plus 1 cache read stays at the maximum
// instead of wrapping, and so does the total.
TEST(ReplyUsage, ConvertsAnthropicFigures) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null",
         R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"output_tokens_details":{"reasoning_tokens":0}})"},
        {R"({"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":0,"output_tokens":7})",
         R"({"input_tokens":15,"output_tokens":7,"total_tokens":22,"output_tokens_details":{"reasoning_tokens":0},"input_tokens_details":{"cached_tokens":5,"cache_write_tokens":0}})"},
        {R"({"input_tokens":-3,"output_tokens":2.5,"cache_creation_input_tokens":4,"output_tokens_details":{"thinking_tokens":"9"}})",
         R"({"input_tokens":4,"output_tokens":0,"total_tokens":4,"output_tokens_details":{"reasoning_tokens":0},"input_tokens_details":{"cached_tokens":0,"cache_write_tokens":4},"cache_creation_input_tokens":4})"},
        {R"({"input_tokens":18446744073709551615,"cache_read_input_tokens":1,"output_tokens":1})",
         R"({"input_tokens":18446744073709551615,"output_tokens":1,"total_tokens":18446744073709551615,"output_tokens_details":{"reasoning_tokens":0},"input_tokens_details":{"cached_tokens":1,"cache_write_tokens":0}})"},
    };
    for (const auto& [usage, expected] : cases) {
        // The literal "null" parses to a JSON null value, so convert_usage still gets a non-null
        // pointer here.
        json::value v = parse_json(usage);
        EXPECT_EQ(json::write_compact(convert_usage(&v)), expected) << usage;
    }
}

TEST(ReplyUsage, LaterNullsAndZerosKeepKnownFigures) {
    // Streamed: a null keeps the earlier value; a later real value replaces it.
    AnthropicStreamConverter converter{ToolRegistry{}};
    // The recorded stream, cut mid text, is closed by a message_delta whose input figure is null.
    // The expected input 35 can only come from the fixture's earlier figure, and the total is 35 +
    // 25 = 60.
    std::string body = read_file(sse_data_path("cut_mid_text.sse")) +
                       "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
                       "\"usage\":{\"input_tokens\":null,\"output_tokens\":25}}\n\n";
    // Frames from finish are appended so the search also covers what is emitted after the stream
    // ends.
    std::string frames = join(converter.feed(body));
    frames += join(converter.finish());
    EXPECT_NE(frames.find(R"("usage":{"input_tokens":35,"output_tokens":25,"total_tokens":60)"), std::string::npos);

    // Whole body: neither 0 nor null from message_delta wipes message_start's figure.
    auto message = collect_anthropic_stream(
        "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":100,"
        "\"cache_read_input_tokens\":3}}}\n\n"
        "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
        "\"usage\":{\"input_tokens\":0,\"cache_read_input_tokens\":null,\"output_tokens\":12}}\n\n");
    // Fatal on failure, because the message is dereferenced below.
    ASSERT_TRUE(message);
    // The folded message keeps the upstream usage shape without totals: input 100 and cache read 3
    // from message_start, output 12 from the delta, in message_start's member order.
    EXPECT_EQ(json::write_compact(*json::find(*message, "usage")),
              R"({"input_tokens":100,"cache_read_input_tokens":3,"output_tokens":12})");
}

// Each body is first folded into one message. If folding fails, its error display is compared;
// otherwise the message is converted and either the response JSON or the conversion error is
// compared. The last two bodies have no closing blank line, so a trailing unterminated event is
// still read. A [DONE] line does not count as message_start. An error event without a message
// falls back to a generic text. A bare start and stop gives an empty completed response whose id
// is "resp_" plus the message id.
TEST(ReplyWhole, FoldingFailuresAndOddMessages) {
    struct Case {
        std::string body;
        std::string expected;  // the error's display, or the response's compact JSON
    };
    // The start carries no usage, so the completed case reports all-zero usage.
    const std::string start = "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}\n\n";
    const std::vector<Case> cases = {
        {start, "Transform error: anthropic SSE aggregation: stream ended before message_stop"},
        {"data: {\"type\":\"ping\"}\n\ndata: [DONE]\n\n",
         "Transform error: anthropic SSE aggregation: missing message_start event"},
        {start + "event: error\ndata: {\"type\":\"error\",\"error\":{\"message\":\"Overloaded\"}}\n\n",
         "Transform error: anthropic SSE error event: Overloaded"},
        {start + "data: {\"type\":\"error\"}", "Transform error: anthropic SSE error event: upstream anthropic SSE error"},
        {start + "data: {\"type\":\"message_stop\"}",
         R"({"id":"resp_m1","object":"response","created_at":0,"status":"completed","model":"","output":[],"usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0,"output_tokens_details":{"reasoning_tokens":0}}})"},
    };
    for (const auto& c : cases) {
        auto message = collect_anthropic_stream(c.body);
        std::string actual;
        if (!message) {
            actual = message.error().display();
        } else {
            // An empty registry gives no tool names to map back.
            auto response = anthropic_to_response(*message, ToolRegistry{});
            actual = response ? json::write_compact(*response) : response.error().display();
        }
        EXPECT_EQ(actual, c.expected) << c.body;
    }
}

// Whole JSON bodies go straight to anthropic_to_response. A non-object body yields an empty
// completed response with a default id. A full message keeps an id already starting with "resp_"
// unchanged and turns a refusal into an incomplete status with content_filter. It drops the
// non-object entry 7 and the unsigned thinking block. The tool_use becomes a function_call with id
// "fc_" plus the tool id, and its arguments lose Read's empty pages and are written with sorted
// keys. Error envelopes yield typed, plain or generic messages.
TEST(ReplyWhole, MessagesFromJsonBodies) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([1,2])",
         R"({"id":"resp_relaymux","object":"response","created_at":0,"status":"completed","model":"","output":[],"usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0,"output_tokens_details":{"reasoning_tokens":0}}})"},
        {R"({"id":"resp_kept","model":"claude-x","stop_reason":"refusal","content":[{"type":"tool_use","id":"t","name":"Read","input":{"pages":"","file_path":"/a","b":1}},{"type":"text","text":"x"},7,{"type":"thinking","thinking":"no signature"}]})",
         R"({"id":"resp_kept","object":"response","created_at":0,"status":"incomplete","model":"claude-x","output":[{"id":"fc_t","type":"function_call","status":"completed","call_id":"t","name":"Read","arguments":"{\"b\":1,\"file_path\":\"/a\"}"},{"id":"msg_kept_1","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"x","annotations":[]}]}],"usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0,"output_tokens_details":{"reasoning_tokens":0}},"incomplete_details":{"reason":"content_filter"}})"},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})",
         "Transform error: Anthropic upstream overloaded_error: busy"},
        {R"({"error":"plain"})", "Transform error: Anthropic upstream error: plain"},
        {R"({"type":"error"})",
         "Transform error: Anthropic upstream error: Anthropic upstream returned an error envelope"},
    };
    for (const auto& [body, expected] : cases) {
        auto response = anthropic_to_response(parse_json(body), ToolRegistry{});
        EXPECT_EQ(response ? json::write_compact(*response) : response.error().display(), expected) << body;
    }
}

// build_tool_call_item picks the item kind from the upstream name through the registry loaded from
// request.json. For apply_patch a string "input" member is unwrapped, and anything else (a number
// input, an array, non-JSON text) is passed on as raw text, while blank text becomes empty.
// tool_search gives an item with no id whose arguments are an object: bare text is wrapped as
// query, and an object is kept. files__read maps back to name read in namespace files. Shell
// passes through as a plain function_call.
TEST(ReplyItems, ToolCallItemsByKind) {
    const ToolRegistry registry = registry_from("request.json");
    struct Case {
        std::string upstream_name, arguments, expected;
    };
    const std::vector<Case> cases = {
        {"apply_patch", R"({"input":"x"})",
         R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"x"})"},
        {"apply_patch", R"({"input":5})",
         R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"{\"input\":5}"})"},
        {"apply_patch", "[1]",
         R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"[1]"})"},
        {"apply_patch", "not json",
         R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"not json"})"},
        {"apply_patch", "  ",
         R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":""})"},
        {"tool_search", "calendar",
         R"({"type":"tool_search_call","call_id":"c","status":"completed","execution":"client","arguments":{"query":"calendar"}})"},
        {"tool_search", R"({"query":"q","limit":3})",
         R"({"type":"tool_search_call","call_id":"c","status":"completed","execution":"client","arguments":{"query":"q","limit":3}})"},
        {"files__read", "{}",
         R"({"id":"i","type":"function_call","status":"completed","call_id":"c","name":"read","arguments":"{}","namespace":"files"})"},
        {"Shell", "{}",
         R"({"id":"i","type":"function_call","status":"completed","call_id":"c","name":"Shell","arguments":"{}"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write_compact(build_tool_call_item("i", "completed", "c", c.upstream_name, c.arguments, registry)),
                  c.expected)
            << c.upstream_name << " " << c.arguments;
}

// Each upstream error event stops the converter at once. A structured error keeps its message and
// type, a string error becomes the message alone, and a missing error member sends the whole event
// text as message with type "error". The message_stop fed in the same chunk is never read, so no
// completion frame appears and done() is already true.
TEST(ReplyStream, UpstreamErrorEventShapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})",
         R"("error":{"message":"busy","type":"overloaded_error"})"},
        {R"({"type":"error","error":"plain"})", R"("error":{"message":"plain"})"},
        {R"({"type":"error"})", R"("error":{"message":"{\"type\":\"error\"}","type":"error"})"},
    };
    for (const auto& [event, expected] : cases) {
        AnthropicStreamConverter converter{ToolRegistry{}};
        std::string frames = join(converter.feed("data: " + event + "\n\ndata: {\"type\":\"message_stop\"}\n\n"));
        EXPECT_NE(frames.find(expected), std::string::npos) << frames;
        EXPECT_EQ(frames.find("response.completed"), std::string::npos) << "nothing is read after the error";
        EXPECT_TRUE(converter.done());
    }
}

TEST(ReplyStream, ReadFailureEndsTheReplyOnce) {
    // Before anything arrived, the failure still comes announced.
    AnthropicStreamConverter early{ToolRegistry{}};
    // Nothing has been fed yet, yet fail() still emits response.created ahead of the failure. The
    // reason gets the "Stream error: " prefix and the type stream_error.
    std::string frames = join(early.fail("timed out"));
    EXPECT_TRUE(frames.starts_with("event: response.created\n"));
    EXPECT_NE(frames.find(R"("error":{"message":"Stream error: timed out","type":"stream_error"})"), std::string::npos);
    EXPECT_TRUE(early.done());
    // After a failure both finish and feed return no frames, so a reply ends exactly once.
    EXPECT_TRUE(early.finish().empty());
    EXPECT_TRUE(early.feed("data: {\"type\":\"message_stop\"}\n\n").empty());

    // Mid-text: the open block is not closed, one failure frame follows.
    AnthropicStreamConverter late{ToolRegistry{}};
    Frames first = late.feed(read_file(sse_data_path("cut_mid_text.sse")));
    Frames failed = late.fail("connection reset");
    // After text has been streamed, fail emits exactly one response.failed frame, and its output
    // array is still empty.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with("event: response.failed\n"));
    EXPECT_NE(failed[0].find(R"("output":[])"), std::string::npos);
}

TEST(ReplyCompaction, EachSummaryGetsAFreshId) {
    // Runs a fresh converter over the compaction fixture each time. find locates `"id":"cmp_`, and
    // skipping its six leading characters `"id":"` leaves 36 characters: "cmp_" plus 32 hex
    // digits.
    auto summary_id = [] {
        AnthropicStreamConverter converter(registry_from("request_compaction.json"));
        std::string frames = join(converter.feed(read_file(sse_data_path("compaction_summary.sse"))));
        auto at = frames.find("\"id\":\"cmp_");
        EXPECT_NE(at, std::string::npos);
        return frames.substr(at + 6, 36);
    };
    // Two runs over the same input must differ, so the id does not come from the fixture content
    // alone. normalise_compaction_ids swaps it for a fixed placeholder so recorded expectations
    // can match.
    std::string a = summary_id(), b = summary_id();
    EXPECT_NE(a, b);
    EXPECT_EQ(normalise_compaction_ids(a), "cmp_RANDOM");

    // compaction_item_id writes the 16 bytes in order as two lowercase hex digits each, keeping
    // leading zeros, so 32 characters result. The first bytes 0x00 0x01 0xab 0xff give "0001abff",
    // and the last byte 0x0f gives the final "0f".
    const unsigned char bytes[16] = {0x00, 0x01, 0xab, 0xff, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0f};
    EXPECT_EQ(compaction_item_id(bytes), "0001abff00004000800000000000000f");
}

}  // namespace
}  // namespace vorn::bridge
