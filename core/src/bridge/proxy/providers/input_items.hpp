#pragma once
// The conversation of a Responses request ("input" items) as Anthropic
// messages, and the clean-up that makes the message list acceptable upstream:
// every tool_use answered one for one by the next user message, no empty
// messages, a user turn first, no trailing white space at the very end.
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/proxy_error.hpp"
#include "util/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vorn::bridge {

inline constexpr std::string_view kFirstTurnPlaceholder = "(continuing the conversation)";
inline constexpr std::string_view kCompactionInstruction =
    "You are performing a CONTEXT CHECKPOINT COMPACTION. Create a handoff summary for another LLM that will resume "
    "the task.\n\nInclude:\n- Current progress and key decisions made\n- Important context, constraints, or user "
    "preferences\n- What remains to be done (clear next steps)\n- Any critical data, examples, or references needed "
    "to continue\n\nBe concise, structured, and focused on helping the next LLM seamlessly continue the work.\n";
inline constexpr std::string_view kSummaryPreface =
    "Another language model started to solve this problem and produced a summary of its thinking process. You also "
    "have access to the state of the tools that were used by that language model. Use this to build on the work that "
    "has already been done and avoid duplicating work. Here is the summary produced by the other language model, use "
    "the information in this summary to assist with your own analysis:";
inline constexpr std::string_view kUnreadableSummaryNote =
    "[earlier conversation was compacted; the summary is stored in a format this model cannot read]";

// Converts the items in order. Items are consumed: large strings move into the
// blocks instead of being copied. Fails only on unusable function-call arguments.
ProxyResult<json::array> convert_input_items(json::array& items, const ToolRegistry& registry);

// Appends the block to the last message when it has this role, else starts one.
void push_block_for_role(json::array& messages, std::string_view role, json::value block);

// Keeps tool results only directly after the assistant message whose tool
// calls they answer one for one; drops unanswered tool calls.
json::array repair_tool_pairs(json::array messages);
void drop_empty_messages(json::array& messages);
std::vector<std::string_view> block_field_values(const json::value& message, std::string_view block_type,
                                                 std::string_view member);
void strip_tool_results(json::value& message);

// The whole clean-up, in order: pair repair, empty messages, the first-turn
// placeholder, trailing white space of the final assistant text.
ProxyResult<json::array> clean_message_list(json::array messages);

// For the whole-reply collector: the parsed value, or {} when parsing failed.
json::value json_or_empty_object(json::ParseResult parsed);
// Appends text to a string member (a non-string member counts as empty).
void append_string_field(json::object& object, std::string_view member, std::string_view text);

}  // namespace vorn::bridge
