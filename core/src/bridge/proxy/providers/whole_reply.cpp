/*
 * Turns an Anthropic reply into a Responses response object. collect_anthropic_stream replays a
 * complete SSE body event by event into a Collector and rebuilds one Messages object from it. The
 * Collector holds the message_start message, content blocks keyed by index, partial tool-input
 * JSON, the stop reason and usage. anthropic_to_response maps content blocks to output items,
 * gathering consecutive text into message items split at thinking and tool_use blocks.
 * parse_reply_body parses a non-stream reply after dropping leading BOMs and white space, and
 * refuses a large body whose parsed size is estimated too high.
 */
#include "bridge/proxy/providers/whole_reply.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/parse_memory.hpp"
#include "bridge/proxy/providers/codex_compaction.hpp"
#include "bridge/proxy/providers/codex_responses_sse.hpp"
#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "bridge/proxy/sse.hpp"
#include "util/utf8.hpp"

#include <map>

namespace vorn::bridge {
namespace {

// blocks and partial_inputs are ordered maps keyed by the event index, so content comes out in
// index order whatever order the events arrive in. stop_seen records message_stop apart from any
// stop reason.
struct Collector {
    std::optional<json::object> message;
    std::map<std::uint64_t, json::object> blocks;
    std::map<std::uint64_t, std::string> partial_inputs;
    std::optional<std::string> stop_reason;
    std::optional<json::object> usage;
    bool stop_seen = false;
};

// Appends to a string member, starting from the empty text when it is missing
// or not a string.
void append_string_field(json::object& o, std::string_view key, std::string_view piece) {
    json::value& v = o[key];
    if (!v.is_string()) v = json::string();
    v.get_string().append(piece);
}

// Joins every "data:" line of one event with newlines, dropping one space after the colon and a
// trailing CR, and ignores other fields. E.g. "event: x\ndata: {\"a\":\r\ndata:1}" gives
// "{\"a\":\n1}".
std::string event_data(std::string_view event) {
    std::string data;
    std::size_t pos = 0;
    // Using pos <= size lets a last line without a newline still be read; the loop ends after the
    // line that has no LF.
    while (pos <= event.size()) {
        std::size_t lf = event.find('\n', pos);
        std::size_t end = lf == std::string_view::npos ? event.size() : lf;
        std::string_view line = event.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("data:")) {
            std::string_view rest = line.substr(5);
            if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            if (!data.empty()) data += '\n';
            data += rest;
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return data;
}

// Fails only on an "error" event. Empty data, [DONE], JSON that does not parse, a missing type and
// unknown types are all skipped, so a single bad event does not lose the rest of the reply.
ProxyResult<bool> apply_anthropic_event(std::string_view event, Collector& c) {
    std::string data = event_data(event);
    std::string_view trimmed = utf8::trim(data);
    if (trimmed.empty() || trimmed == "[DONE]") return true;
    auto parsed = parse_bounded(trimmed);
    if (!parsed) return true;
    const json::value& v = *parsed.parsed;
    auto type = json::string_at(v, "type");
    if (!type) return true;
    if (*type == "message_start") {
        if (const json::value* m = json::find(v, "message"); m && m->is_object()) c.message = m->get_object();
    } else if (*type == "message_delta") {
        if (const json::value* delta = json::find(v, "delta"))
            if (auto reason = json::string_at(*delta, "stop_reason")) c.stop_reason = std::string(*reason);
        // Usage members from successive message_delta events overwrite one another key by key.
        // They are merged with message_start's usage only at the end.
        if (const json::value* usage = json::find(v, "usage"); usage && usage->is_object()) {
            if (!c.usage) c.usage.emplace();
            for (const auto& m : usage->get_object()) (*c.usage)[m.key()] = m.value();
        }
    } else if (*type == "message_stop") {
        c.stop_seen = true;
    } else if (*type == "content_block_start") {
        auto index = block_index(v);
        if (!index) return true;
        const json::value* cb = json::find(v, "content_block");
        // A start without a content_block object becomes an empty text block. A start replaces any
        // earlier block at the same index but keeps tool input already gathered for it.
        c.blocks[*index] = cb && cb->is_object() ? cb->get_object() : json::object{{"type", "text"}};
        c.partial_inputs.try_emplace(*index);
    } else if (*type == "content_block_delta") {
        auto index = block_index(v);
        const json::value* delta = json::find(v, "delta");
        if (!index || !delta || !delta->is_object()) return true;
        auto dtype = json::string_at(*delta, "type");
        if (!dtype) return true;
        auto piece = [&](std::string_view key) {
            auto s = json::string_at(*delta, key);
            return s ? *s : std::string_view{};
        };
        if (*dtype == "text_delta") {
            // operator[] creates the block when a delta arrives for an index that never started.
            append_string_field(c.blocks[*index], "text", piece("text"));
        } else if (*dtype == "thinking_delta") {
            append_string_field(c.blocks[*index], "thinking", piece("thinking"));
        } else if (*dtype == "signature_delta") {
            json::object& block = c.blocks[*index];
            if (auto s = json::string_at(*delta, "signature")) block["signature"] = *s;
        } else if (*dtype == "input_json_delta") {
            // Touches the block, so tool input for an index that never started still yields a
            // block.
            c.blocks[*index];
            c.partial_inputs[*index] += piece("partial_json");
        }
    } else if (*type == "content_block_stop") {
        auto index = block_index(v);
        if (!index) return true;
        auto input = c.partial_inputs.find(*index);
        auto block = c.blocks.find(*index);
        // Parses the gathered tool input into the block's input; input that does not parse becomes
        // {}, and blank input leaves the block as it started.
        if (input != c.partial_inputs.end() && !utf8::is_blank(input->second) && block != c.blocks.end()) {
            auto parsed_input = parse_bounded(input->second);
            block->second["input"] = parsed_input ? std::move(*parsed_input.parsed) : json::value(json::object{});
        }
    } else if (*type == "error") {
        std::string message = "upstream anthropic SSE error";
        if (const json::value* e = json::find(v, "error"))
            if (auto m = json::string_at(*e, "message")) message = std::string(*m);
        return transform_error("anthropic SSE error event: " + message);
    }
    return true;
}

bool is_positive_integer(const json::value& v) {
    return (v.is_int64() && v.get_int64() > 0) || (v.is_uint64() && v.get_uint64() > 0);
}
bool is_integer_zero(const json::value& v) {
    return (v.is_int64() && v.get_int64() == 0) || (v.is_uint64() && v.get_uint64() == 0);
}

// Prefixes the upstream id with resp_ unless it already starts with it; e.g. msg_1 gives
// resp_msg_1. A missing or empty id gets a fixed fallback.
std::string response_id_of(const json::value& message) {
    auto id = json::string_at(message, "id");
    if (!id || id->empty()) return "resp_relaymux";
    if (id->starts_with("resp_")) return std::string(*id);
    return "resp_" + std::string(*id);
}

// E.g. indexed("rs_x", 2) gives "rs_x_2".
std::string indexed(std::string prefix, std::size_t n) {
    prefix += '_';
    prefix += std::to_string(n);
    return prefix;
}

// Turns the pending output_text parts into one completed assistant message item whose id carries
// the current output position, then empties parts. With no parts it does nothing, so back-to-back
// flushes add no empty messages.
void flush_message(const std::string& response_id, json::array& output, json::array& parts) {
    if (parts.empty()) return;
    json::object item;
    item["id"] = indexed(message_item_id(response_id), output.size());
    item["type"] = "message";
    item["status"] = "completed";
    item["role"] = "assistant";
    item["content"] = std::move(parts);
    parts = json::array{};
    output.emplace_back(std::move(item));
}

}  // namespace

namespace {
// Bodies up to 1 MiB are parsed without an estimate. Longer ones may take at most three parsed
// bytes per text byte.
constexpr std::size_t kEstimatedAbove = 1 << 20;
constexpr std::size_t kMaxParsedPerTextByte = 3;
}  // namespace

std::string too_dense_reason() {
    return "would take more than " + std::to_string(kMaxParsedPerTextByte) + " times its size in memory once parsed";
}

// too_dense, when given, is set only when the estimate refuses the body, so a caller can tell that
// refusal from a syntax error. E.g. a 2 MB body estimated at 7 MB exceeds the 6 MB allowed and is
// refused.
json::ParseResult parse_reply_body(std::string_view body, bool* too_dense) {
    if (too_dense) *too_dense = false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t at = pos;
        char32_t cp = utf8::next(body, at);
        if (cp != 0xFEFF && !utf8::is_white_space(cp)) break;
        pos = at;
    }
    std::string_view text = body.substr(pos);
    // A large document made of many tiny values would take many times its
    // size once parsed (a 50 MB array of zeros, nearly a gigabyte): such a
    // reply is turned down before it is parsed.
    if (text.size() > kEstimatedAbove) {
        auto estimate = estimate_parse_memory(text, kMaxRequestDepth);
        // An estimate that fails is no refusal; the body is then parsed as usual.
        if (estimate && *estimate > kMaxParsedPerTextByte * text.size()) {
            json::ParseResult refused;
            refused.error = "the reply " + too_dense_reason();
            if (too_dense) *too_dense = true;
            return refused;
        }
    }
    return parse_bounded(text);
}

// Complete events are taken in turn with find_sse_event_end. Whatever follows the last of them is
// applied as one more event unless it is blank, so a body that lacks its closing blank line is
// still read.
ProxyResult<json::value> collect_anthropic_stream(std::string_view body) {
    Collector c;
    std::size_t from = 0;
    while (auto end = find_sse_event_end(body.substr(from), 0)) {
        auto applied = apply_anthropic_event(body.substr(from, end->event_end), c);
        if (!applied) return unexpected(std::move(applied.error()));
        from += end->consumed;
    }
    std::string_view rest = body.substr(from);
    if (!utf8::is_blank(rest)) {
        auto applied = apply_anthropic_event(rest, c);
        if (!applied) return unexpected(std::move(applied.error()));
    }
    // Without message_start there is no message for the content, stop reason and usage to fill.
    if (!c.message) return transform_error("anthropic SSE aggregation: missing message_start event");
    // A stream that stops with content but neither a stop reason nor message_stop is reported as
    // max_tokens; one with no blocks at all is an error.
    if (!c.stop_reason && !c.stop_seen) {
        if (c.blocks.empty()) return transform_error("anthropic SSE aggregation: stream ended before message_stop");
        c.stop_reason = "max_tokens";
    }
    json::object message = std::move(*c.message);
    json::array content;
    content.reserve(c.blocks.size());
    // Blocks are emitted in index order, and gaps in the indices close up.
    for (auto& [index, block] : c.blocks) content.emplace_back(std::move(block));
    message["content"] = std::move(content);
    if (c.stop_reason) message["stop_reason"] = *c.stop_reason;
    if (c.usage) {
        json::value& usage = message["usage"];
        if (!usage.is_object()) usage = json::object{};
        auto& u = usage.get_object();
        for (const auto& m : *c.usage) {
            // A closing figure of 0 (or null) must not wipe the one message_start reported.
            if (const json::value* old = json::find(u, m.key()); old && is_positive_integer(*old) &&
                                                                 (is_integer_zero(m.value()) || m.value().is_null()))
                continue;
            u[m.key()] = m.value();
        }
    }
    return json::value(std::move(message));
}

ProxyResult<json::object> anthropic_to_response(const json::value& message, const ToolRegistry& registry) {
    if (message.is_object()) {
        const auto& m = message.get_object();
        auto type = json::string_at(message, "type");
        const json::value* error = json::find(m, "error");
        // Either a top-level type of "error" or any error member makes this a transform error,
        // using the error's message and type when they are present.
        if ((type && *type == "error") || error) {
            const json::value& e = error ? *error : message;
            std::string text = "Anthropic upstream returned an error envelope";
            if (e.is_string()) text = std::string(e.get_string());
            else if (auto s = json::string_at(e, "message")) text = std::string(*s);
            std::string kind = "error";
            if (auto k = json::string_at(e, "type")) kind = std::string(*k);
            return transform_error("Anthropic upstream " + kind + ": " + text);
        }
    }
    std::string response_id = message.is_object() ? response_id_of(message) : "resp_relaymux";
    json::array output, parts;
    const json::value* content = json::find(message, "content");
    if (content && content->is_array()) {
        for (const auto& block : content->get_array()) {
            auto type = json::string_at(block, "type");
            if (!type) continue;
            // Consecutive text blocks gather into one message item. Thinking and tool_use blocks
            // flush the pending text first, so output keeps the reply's order; e.g. text,
            // tool_use, text gives a message item indexed 0, a call item, then a message item
            // indexed 2.
            if (*type == "text") {
                if (auto text = json::string_at(block, "text"))
                    parts.emplace_back(
                        json::object{{"type", "output_text"}, {"text", *text}, {"annotations", json::array{}}});
            } else if (*type == "thinking" || *type == "redacted_thinking") {
                flush_message(response_id, output, parts);
                if (auto item = build_reasoning_item(indexed("rs_" + response_id, output.size()), block))
                    output.emplace_back(std::move(*item));
            } else if (*type == "tool_use") {
                flush_message(response_id, output, parts);
                auto id = json::string_at(block, "id");
                auto name = json::string_at(block, "name");
                std::string_view call_id = id ? *id : std::string_view{};
                std::string_view tool = name ? *name : std::string_view{};
                const json::value* input = json::find(block, "input");
                // A missing input counts as {}. The input passes through fix_read_tool_input, and
                // canonical_json of the result becomes the arguments string.
                json::value fixed = fix_read_tool_input(tool, input ? *input : json::value(json::object{}));
                std::string arguments = canonical_json(fixed);
                output.emplace_back(build_tool_call_item(call_item_id(call_id, tool, registry), "completed", call_id,
                                                         tool, arguments, registry));
            }
        }
    }
    flush_message(response_id, output, parts);

    std::optional<std::string> stop_reason;
    if (auto s = json::string_at(message, "stop_reason")) stop_reason = std::string(*s);
    // incomplete_reason turns the stop reason into the response status and, when there is one, the
    // incomplete_details reason.
    IncompleteOutcome outcome = incomplete_reason(stop_reason);
    json::object response;
    response["id"] = response_id;
    response["object"] = "response";
    response["created_at"] = 0;
    response["status"] = outcome.status;
    auto model = json::string_at(message, "model");
    response["model"] = model ? *model : std::string_view{};
    response["output"] = std::move(output);
    response["usage"] = convert_usage(json::find(message, "usage"));
    if (outcome.reason) response["incomplete_details"] = json::object{{"reason", *outcome.reason}};
    return response;
}

}  // namespace vorn::bridge
