/*
 * Rebuilds an Anthropic message list from Responses input items. convert_input_items walks the
 * items in order. Through push_block_for_role it merges consecutive blocks of the same role into
 * one message. Reasoning becomes thinking blocks, tool calls become tool_use blocks and tool
 * outputs become tool_result blocks. clean_message_list runs on the result. It drops tool_use and
 * tool_result blocks that do not pair up and removes empty messages. It also makes sure the first
 * turn is a user turn and trims trailing whitespace from the final assistant text.
 */
#include "bridge/proxy/providers/input_items.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/content.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "util/encoding.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace vorn::bridge {
namespace {

// clean_message_list returns this error when nothing is left, both before and after trimming.
constexpr std::string_view kEmptyMessagesError = "cannot convert Codex request: empty messages";

json::value text_block(json::string text) {
    json::object block;
    block["type"] = "text";
    block["text"] = std::move(text);
    return block;
}

// {"role", "content": [block]}; the block is moved (an initializer list would copy it).
json::value single_block_message(std::string_view role, json::value block) {
    json::array content;
    content.push_back(std::move(block));
    json::object message;
    message["role"] = role;
    message["content"] = std::move(content);
    return message;
}

// A message without a string "role" matches no role.
bool has_role(const json::value& message, std::string_view role) { return string_member(message, "role") == role; }

// The content array of a message object, or nullptr.
json::array* content_of(json::value& message) {
    if (!message.is_object()) return nullptr;
    json::value* content = message.get_object().if_contains("content");
    return content && content->is_array() ? &content->get_array() : nullptr;
}
// Shares the non-const lookup; the message is only read.
const json::array* content_of(const json::value& message) { return content_of(const_cast<json::value&>(message)); }

bool is_thinking_block(const json::value& block) {
    auto type = string_member(block, "type");
    return type == "thinking" || type == "redacted_thinking";
}

// Index of the first block after the leading run of blocks matching `pred`.
template <class Pred>
std::size_t after_leading_run(const json::array& content, Pred pred) {
    // Example: for content [thinking, thinking, text] and an is-thinking test this returns 2.
    std::size_t i = 0;
    while (i < content.size() && pred(content[i])) ++i;
    return i;
}

// A non-blank string member moved out of the object, or nothing.
std::optional<json::string> take_non_blank(json::object& object, std::string_view key) {
    json::value* member = object.if_contains(key);
    if (!member || !member->is_string() || utf8::is_blank(member->get_string())) return std::nullopt;
    // The member is left moved-from in the item.
    return std::move(member->get_string());
}

std::string_view string_or_empty(const json::object& object, std::string_view key) {
    return string_member(object, key).value_or(std::string_view());
}

// Any role other than "assistant", including a missing one, is treated as "user".
void convert_message_item(json::object& item, json::array& messages) {
    auto role_text = string_member(item, "role");
    if (role_text == "developer" || role_text == "system") return;  // carried by "system"
    const std::string_view role = role_text == "assistant" ? "assistant" : "user";

    json::value* content = item.if_contains("content");
    if (!content) return;
    // A blank string content adds nothing; a non-blank one is moved in as a single text block.
    if (content->is_string()) {
        if (!utf8::is_blank(content->get_string()))
            push_block_for_role(messages, role, text_block(std::move(content->get_string())));
        return;
    }
    if (!content->is_array()) return;
    for (auto& part : content->get_array()) {
        // Parts that are not objects, have no type, have an unknown type, hold blank text or fail
        // to convert are dropped.
        if (!part.is_object()) continue;
        auto& object = part.get_object();
        auto type = string_member(object, "type");
        if (!type) continue;
        std::optional<json::value> block;
        if (*type == "input_text" || *type == "output_text") {
            if (auto text = take_non_blank(object, "text")) block = text_block(std::move(*text));
        } else if (*type == "refusal") {
            if (auto text = take_non_blank(object, "refusal")) block = text_block(std::move(*text));
        } else if (*type == "input_image") {
            // The part is moved into the converter; it is not read again here.
            block = convert_image_part(std::move(part));
        } else if (*type == "input_file") {
            block = convert_input_file(std::move(part));
        }
        if (block) push_block_for_role(messages, role, std::move(*block));
    }
}

// An item without "encrypted_content", or one that does not decode, adds nothing.
void replay_reasoning(const json::object& item, json::array& messages) {
    auto encrypted = string_member(item, "encrypted_content");
    if (!encrypted) return;
    auto block = decode_thinking_block(*encrypted);
    if (!block) return;
    // The decoded block goes after any thinking blocks already leading the current assistant
    // message, so thinking stays first and reasoning items keep their order. Example: [A, text]
    // plus B gives [A, B, text].
    if (!messages.empty() && has_role(messages.back(), "assistant")) {
        if (json::array* content = content_of(messages.back())) {
            const std::size_t at = after_leading_run(*content, is_thinking_block);
            content->insert(content->begin() + static_cast<std::ptrdiff_t>(at), std::move(*block));
            return;
        }
    }
    // Otherwise the block starts, or is appended to, an assistant message through the usual merge.
    push_block_for_role(messages, "assistant", std::move(*block));
}

// A non-empty compaction always yields one user text block: the summary when it can be recovered,
// else the unreadable-summary note.
void replay_compaction(const json::object& item, json::array& messages) {
    auto encrypted = string_member(item, "encrypted_content");
    if (!encrypted || encrypted->empty()) return;
    std::string text(kUnreadableSummaryNote);
    if (encrypted->starts_with(kCompactionContentPrefix)) {
        const std::string_view payload = encrypted->substr(kCompactionContentPrefix.size());
        // Only unpadded payloads, with no '=', are decoded; a decoded summary must also be valid
        // UTF-8 before it replaces the note.
        if (payload.find('=') == std::string_view::npos) {
            auto summary = encoding::base64url_decode(payload);
            if (summary && utf8::is_valid(*summary)) {
                text = kSummaryPreface;
                text += '\n';
                text += *summary;
            }
        }
    }
    push_block_for_role(messages, "user", text_block(json::string(text)));
}

// Only tool calls fall back to "id"; tool outputs use "call_id" alone.
std::optional<std::string_view> call_id_of(const json::object& item, bool fall_back_to_id) {
    if (auto id = string_member(item, "call_id")) return id;
    if (fall_back_to_id) return string_member(item, "id");
    return std::nullopt;
}

// Blank arguments become an empty object. Arguments that are not valid JSON, or are not a JSON
// object, fail the whole conversion, and the error names the item's own tool name.
ProxyResult<json::value> function_call_input(json::object& item, std::string_view name) {
    const std::string_view arguments = string_or_empty(item, "arguments");
    if (utf8::is_blank(arguments)) return json::value(json::object());
    auto parsed = parse_bounded(arguments);
    if (!parsed.parsed)
        return invalid_request("Invalid function_call arguments for '" + std::string(name) + "': " + parsed.error);
    if (!parsed.parsed->is_object())
        return invalid_request("Function call arguments for '" + std::string(name) + "' must be a JSON object");
    return fix_read_tool_input(name, std::move(*parsed.parsed));
}

// Calls with status "incomplete" are skipped silently, and a call with no id gets an empty one.
ProxyResult<void> convert_tool_call(std::string_view type, json::object& item, const ToolRegistry& registry,
                                    json::array& messages) {
    if (string_member(item, "status") == "incomplete") return {};
    const std::string_view id = call_id_of(item, true).value_or(std::string_view());

    std::string name;
    json::value input;
    if (type == "function_call") {
        const std::string_view own_name = string_or_empty(item, "name");
        name = upstream_tool_name(registry, own_name, string_member(item, "namespace"));
        auto parsed = function_call_input(item, own_name);
        if (!parsed) return unexpected(std::move(parsed).error());
        input = std::move(*parsed);
    } else if (type == "custom_tool_call") {
        name = upstream_tool_name(registry, string_or_empty(item, "name"), std::nullopt);
        json::object wrapped;
        json::value* raw = item.if_contains("input");
        wrapped["input"] = raw ? std::move(*raw) : json::value(json::string());
        input = std::move(wrapped);
    } else {
        // A tool search call always gets this fixed name, and its arguments are used only when
        // they are an object.
        name = "tool_search";
        json::value* arguments = item.if_contains("arguments");
        input = arguments && arguments->is_object() ? std::move(*arguments) : json::value(json::object());
    }

    json::object block;
    block["type"] = "tool_use";
    block["id"] = id;
    block["name"] = name;
    block["input"] = std::move(input);
    push_block_for_role(messages, "assistant", std::move(block));
    return {};
}

// The result is inserted after the leading tool_result blocks of the last user message, so results
// stay ahead of any user text. Example: [r1, text] plus r2 gives [r1, r2, text]. If the last
// message is not a user message with an array content, a new user message is started.
void convert_tool_result(json::object& item, json::array& messages) {
    const std::string id(call_id_of(item, false).value_or(std::string_view()));
    ToolResultContent result = tool_result_content(item);
    json::object block;
    block["type"] = "tool_result";
    block["tool_use_id"] = id;
    block["content"] = std::move(result.content);
    if (result.is_error) block["is_error"] = true;

    if (!messages.empty() && has_role(messages.back(), "user")) {
        if (json::array* content = content_of(messages.back())) {
            const std::size_t at = after_leading_run(
                *content, [](const json::value& b) { return string_member(b, "type") == "tool_result"; });
            content->insert(content->begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
            return;
        }
    }
    messages.push_back(single_block_message("user", std::move(block)));
}

bool is_tool_call_type(std::string_view type) {
    return type == "function_call" || type == "custom_tool_call" || type == "tool_search_call";
}
bool is_tool_result_type(std::string_view type) {
    return type == "function_call_output" || type == "custom_tool_call_output" || type == "tool_search_output";
}
bool is_compaction_type(std::string_view type) {
    return type == "compaction" || type == "compaction_summary" || type == "context_compaction";
}

// Only an array content with no blocks counts as empty; a string content never does.
bool is_empty_message(const json::value& message) {
    const json::array* content = content_of(message);
    return content && content->empty();
}

// Sorted copy without empty values; false when a value is empty or repeated.
bool sorted_unique(std::vector<std::string_view> values, std::vector<std::string_view>& sorted) {
    std::sort(values.begin(), values.end());
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i].empty() || (i > 0 && values[i] == values[i - 1])) return false;
    sorted = std::move(values);
    return true;
}

// Sorting keeps this linear-logarithmic even for messages with very many calls.
bool answers_one_for_one(const std::vector<std::string_view>& ids, const std::vector<std::string_view>& results) {
    if (ids.size() != results.size()) return false;
    std::vector<std::string_view> sorted_ids, sorted_results;
    if (!sorted_unique(ids, sorted_ids) || !sorted_unique(results, sorted_results)) return false;
    return sorted_ids == sorted_results;
}

// Trailing whitespace is trimmed only from the last block of the last message, and only when that
// message is an assistant message and the block is text. A block left all whitespace is removed,
// which can leave the message empty.
void trim_final_assistant_text(json::array& messages) {
    if (messages.empty() || !has_role(messages.back(), "assistant")) return;
    json::array* content = content_of(messages.back());
    if (!content || content->empty()) return;
    json::value& last = content->back();
    if (string_member(last, "type") != "text") return;
    json::value* text = last.get_object().if_contains("text");
    if (!text || !text->is_string()) return;
    const std::string_view trimmed = utf8::trim_end(text->get_string());
    if (trimmed.empty())
        content->pop_back();
    else if (trimmed.size() != text->get_string().size())
        text->get_string().resize(trimmed.size());
}

}  // namespace

// The block is appended to the last message when that message has the same role and an array
// content; otherwise a new one-block message is added.
void push_block_for_role(json::array& messages, std::string_view role, json::value block) {
    if (!messages.empty() && has_role(messages.back(), role)) {
        if (json::array* content = content_of(messages.back())) {
            content->push_back(std::move(block));
            return;
        }
    }
    messages.push_back(single_block_message(role, std::move(block)));
}

// Items are handled in input order, because where blocks merge and are inserted depends on the
// messages built so far. The first failing tool call aborts the whole conversion.
ProxyResult<json::array> convert_input_items(json::array& items, const ToolRegistry& registry) {
    json::array messages;
    for (auto& value : items) {
        if (!value.is_object()) continue;
        auto& item = value.get_object();
        // The type is copied into an owned string so it does not point into the item, whose
        // members later steps move out. A missing type becomes empty and is handled as a message.
        const std::string type(string_member(item, "type").value_or(std::string_view()));
        if (type == "reasoning") {
            replay_reasoning(item, messages);
        } else if (type == "input_text") {
            if (auto text = take_non_blank(item, "text")) push_block_for_role(messages, "user", text_block(std::move(*text)));
        } else if (type == "input_image") {
            if (auto image = convert_image_part(std::move(value))) push_block_for_role(messages, "user", std::move(*image));
        } else if (is_compaction_type(type)) {
            replay_compaction(item, messages);
        } else if (type == "compaction_trigger") {
            push_block_for_role(messages, "user", text_block(json::string(kCompactionInstruction)));
        } else if (is_tool_call_type(type)) {
            if (auto done = convert_tool_call(type, item, registry, messages); !done) return unexpected(std::move(done).error());
        } else if (is_tool_result_type(type)) {
            convert_tool_result(item, messages);
        } else {
            convert_message_item(item, messages);
        }
    }
    return messages;
}

// A matching block without the member adds an empty string, which later makes the pairing check
// fail.
std::vector<std::string_view> block_field_values(const json::value& message, std::string_view block_type,
                                                 std::string_view member) {
    std::vector<std::string_view> values;
    const json::array* content = content_of(message);
    if (!content) return values;
    for (const auto& block : *content)
        if (block.is_object() && string_member(block, "type") == block_type)
            values.push_back(string_member(block, member).value_or(std::string_view()));
    return values;
}

void strip_tool_results(json::value& message) {
    json::array* content = content_of(message);
    if (!content) return;
    json::array kept;
    kept.reserve(content->size());
    for (auto& block : *content)
        if (string_member(block, "type") != "tool_result") kept.push_back(std::move(block));
    *content = std::move(kept);
}

// An assistant message holding tool_use blocks is kept only when the next message is a user
// message whose tool_results answer it one for one. If they do not match, the assistant message is
// dropped and the reply loses its tool_results. If no user message follows, the assistant message
// alone is dropped. Any other user message loses its tool_results, and messages left empty are
// dropped.
json::array repair_tool_pairs(json::array messages) {
    json::array repaired;
    repaired.reserve(messages.size());
    std::size_t i = 0;
    while (i < messages.size()) {
        json::value& message = messages[i];
        if (has_role(message, "assistant")) {
            const auto ids = block_field_values(message, "tool_use", "id");
            if (!ids.empty()) {
                if (i + 1 < messages.size() && has_role(messages[i + 1], "user")) {
                    json::value& reply = messages[i + 1];
                    if (answers_one_for_one(ids, block_field_values(reply, "tool_result", "tool_use_id"))) {
                        repaired.push_back(std::move(message));
                        repaired.push_back(std::move(reply));
                    } else {
                        strip_tool_results(reply);
                        if (!is_empty_message(reply)) repaired.push_back(std::move(reply));
                    }
                    i += 2;
                } else {
                    i += 1;
                }
                continue;
            }
        }
        if (has_role(message, "user")) strip_tool_results(message);
        if (!is_empty_message(message)) repaired.push_back(std::move(message));
        i += 1;
    }
    return repaired;
}

void drop_empty_messages(json::array& messages) {
    json::array kept;
    kept.reserve(messages.size());
    for (auto& message : messages)
        if (!is_empty_message(message)) kept.push_back(std::move(message));
    messages = std::move(kept);
}

// Order matters here. Repairing pairs can empty messages, so empty ones are dropped before the
// first-role check. Trimming can empty the final assistant message, so drop_empty_messages runs
// again afterwards.
ProxyResult<json::array> clean_message_list(json::array messages) {
    messages = repair_tool_pairs(std::move(messages));
    drop_empty_messages(messages);
    if (messages.empty()) return invalid_request(std::string(kEmptyMessagesError));
    // A conversation that does not open with a user turn gets a placeholder user message in front.
    if (!has_role(messages.front(), "user")) {
        messages.insert(messages.begin(), single_block_message("user", text_block(json::string(kFirstTurnPlaceholder))));
    }
    trim_final_assistant_text(messages);
    drop_empty_messages(messages);
    if (messages.empty()) return invalid_request(std::string(kEmptyMessagesError));
    return messages;
}

// A failed parse yields an empty object instead of an error.
json::value json_or_empty_object(json::ParseResult parsed) {
    if (parsed.parsed) return std::move(*parsed.parsed);
    return json::object();
}

// A missing or non-string member is reset to an empty string before the text is appended; a string
// member is appended to.
void append_string_field(json::object& object, std::string_view member, std::string_view text) {
    json::value& slot = object[member];
    if (!slot.is_string()) slot = json::string();
    slot.get_string().append(text);
}

}  // namespace vorn::bridge
