/*
 * Converts an upstream Anthropic Messages event stream into Responses-style SSE frames.
 * AnthropicStreamConverter buffers chunks in an SSE reader and passes each complete event to
 * parse_sse_frame. That function parses the JSON into a per-thread arena and dispatches by "type"
 * to the on_* handlers, which update one shared StreamState and append frames. Content blocks are
 * stored under their upstream index and given consecutive output indices. A body that turns out to
 * be one whole JSON message is replayed by MessageReplay as synthetic events through the same
 * handlers. ResponsesFrameStream pulls chunks from a callback and hands out frames one at a time.
 */
#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/codex_compaction.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "bridge/proxy/providers/whole_reply.hpp"
#include "util/utf8.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>

#include <charconv>

namespace vorn::bridge {
namespace {

void append_uint(std::string& out, std::uint64_t n) {
    // Twenty digits cover the largest uint64, so to_chars cannot run out of room here.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// For example, ("rs_", "resp_abc", 2) gives "rs_resp_abc_2". The extra 12 reserved bytes cover the
// '_' and the up to 10 digits of a uint32.
std::string indexed_id(std::string_view prefix, std::string_view base, std::uint32_t n) {
    std::string id;
    id.reserve(prefix.size() + base.size() + 12);
    id += prefix;
    id += base;
    id += '_';
    append_uint(id, n);
    return id;
}

std::string_view string_or_empty(const json::value& v, std::string_view key) {
    // Gives an empty view whenever json::string_at yields no string.
    auto s = json::string_at(v, key);
    return s ? *s : std::string_view{};
}

// The head of a frame for the events whose payload starts with
// {"type":NAME,"item_id":ID,"output_index":N ...; written by hand because
// these are the per-delta hot path.
void begin_item_event(std::string& f, std::string_view name, std::string_view item_id, std::uint32_t output_index) {
    // The frame is left open after output_index. Callers append their own members, then the
    // closing "}\n\n".
    f += "event: ";
    f += name;
    f += "\ndata: {\"type\":\"";
    f += name;
    f += "\",\"item_id\":";
    append_json_text(f, item_id);
    f += ",\"output_index\":";
    append_uint(f, output_index);
}

// A per-delta frame. For example, ("response.output_text.delta", "msg_abc_0", 0, "content_index",
// "Hi") gives data
// {"type":...,"item_id":"msg_abc_0","output_index":0,"content_index":0,"delta":"Hi"}. The index
// key is always 0 because each item carries exactly one part.
std::string delta_frame(std::string_view name, std::string_view item_id, std::uint32_t output_index,
                        std::string_view index_key, std::string_view piece) {
    std::string f;
    // The name is written twice (event line and "type"), hence name.size() * 2.
    f.reserve(name.size() * 2 + item_id.size() + piece.size() + 96);
    begin_item_event(f, name, item_id, output_index);
    if (!index_key.empty()) {
        f += ",\"";
        f += index_key;
        f += "\":0";
    }
    f += ",\"delta\":";
    append_json_text(f, piece);
    f += "}\n\n";
    return f;
}

// A done event whose last member is a text, or a part holding that text.
std::string text_frame(std::string_view name, const OpenBlock& b, std::string_view index_key, std::string_view key,
                       std::string_view text, std::string_view part_type = {}) {
    std::string f;
    f.reserve(name.size() * 2 + b.item_id.size() + text.size() + 128);
    begin_item_event(f, name, b.item_id, b.output_index);
    if (!index_key.empty()) {
        f += ",\"";
        f += index_key;
        f += "\":0";
    }
    f += ",\"";
    f += key;
    f += "\":";
    if (!part_type.empty()) {
        f += "{\"type\":\"";
        f += part_type;
        f += "\",\"text\":";
        append_json_text(f, text);
        // Only output_text parts carry an empty annotations array. summary_text parts hold just
        // type and text.
        f += part_type == "output_text" ? ",\"annotations\":[]}" : "}";
    } else {
        append_json_text(f, text);
    }
    f += "}\n\n";
    return f;
}

// Used where the last member is itself JSON (a part or a tool input). The frame is built as an
// object and serialised by format_sse_frame instead of being written by hand.
std::string item_event(std::string_view name, const OpenBlock& b, std::string_view index_key,
                       std::string_view last_key, json::value last) {
    json::object e;
    e["type"] = name;
    e["item_id"] = b.item_id;
    e["output_index"] = b.output_index;
    if (!index_key.empty()) e[index_key] = 0;
    e[last_key] = std::move(last);
    return format_sse_frame(name, json::value(std::move(e)));
}

json::object output_text_part(std::string_view text) {
    return json::object{{"type", "output_text"}, {"text", text}, {"annotations", json::array{}}};
}

json::object summary_text_part(std::string_view text) { return json::object{{"type", "summary_text"}, {"text", text}}; }

void append_frames(Frames& out, Frames&& more) {
    for (auto& f : more) out.push_back(std::move(f));
}

// Tool arguments as the done event and the item carry them.
std::string final_arguments(const OpenBlock& b) {
    // Streamed argument pieces win over the start block's input, and when both are blank the
    // arguments are "{}". Text that fails to parse is returned unchanged. Read-tool input is
    // rewritten by fix_read_tool_input and written compact. Any other tool's input is trimmed and
    // written as canonical JSON.
    std::string_view raw = utf8::is_blank(b.buffer) ? std::string_view(b.initial_input) : std::string_view(b.buffer);
    if (utf8::is_blank(raw)) return "{}";
    if (b.name == "Read") {
        auto parsed = parse_bounded(raw);
        if (!parsed) return std::string(raw);
        return json::write_compact(fix_read_tool_input("Read", std::move(*parsed.parsed)));
    }
    auto parsed = parse_bounded(utf8::trim(raw));
    if (!parsed) return std::string(raw);
    return canonical_json(*parsed.parsed);
}

// One upstream event's JSON, parsed into a per-thread scratch arena: events are
// small and short-lived, so the arena saves an allocation per node.
class EventParser {
public:
    // The parser's own state uses the default storage. Only the values it builds go into the arena
    // set up by with_value.
    EventParser() : parser_(boost::json::storage_ptr(), options()) {}

    template <class F>
    void with_value(std::string_view text, F&& use) {
        boost::json::monotonic_resource arena(scratch_, sizeof scratch_);
        parser_.reset(&arena);
        boost::system::error_code ec;
        parser_.write(text.data(), text.size(), ec);
        if (ec) return;
        use(parser_.release());
    }

private:
    static boost::json::parse_options options() {
        boost::json::parse_options o;
        o.max_depth = 256;
        return o;
    }
    boost::json::parser parser_;
    unsigned char scratch_[16384];
};

EventParser& event_parser() {
    // One parser and scratch buffer per thread, so streams converted on different threads never
    // share the arena.
    thread_local EventParser parser;
    return parser;
}

}  // namespace

std::optional<std::uint64_t> block_index(const json::value& event) {
    // Accepts a non-negative integer stored as either uint64 or int64. A negative number, a double
    // or a string gives nullopt, and the caller then ignores the event.
    const json::value* v = json::find(event, "index");
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

std::string message_item_id(std::string_view response_id) {
    // For example, "resp_abc" gives "msg_abc" and "abc" gives "msg_abc". Only one leading "resp_"
    // is removed.
    std::string id = "msg_";
    if (response_id.size() >= 5 && response_id.substr(0, 5) == "resp_") response_id.remove_prefix(5);
    id += response_id;
    return id;
}

std::string call_item_id(std::string_view tool_use_id, std::string_view upstream_name, const ToolRegistry& registry) {
    // Names the registry marks custom get "ctc_". All others, including names the registry does
    // not know, get "fc_". For example, tool_use id "toolu_1" becomes "fc_toolu_1".
    const ToolEntry* entry = tool_kind_of(registry, upstream_name);
    std::string id = entry && entry->kind == ToolKind::custom ? "ctc_" : "fc_";
    id += tool_use_id;
    return id;
}

void record_usage(StreamState& state, const json::value& usage) {
    // Merges member by member, with later values replacing earlier ones and nulls skipped. For
    // example, start usage {input_tokens:10, output_tokens:1} followed by a delta
    // {output_tokens:42, cache:null} records {input_tokens:10, output_tokens:42}.
    if (!usage.is_object()) return;
    for (const auto& m : usage.get_object()) {
        if (m.value().is_null()) continue;
        state.recorded_usage[m.key()] = m.value();
    }
}

Frames on_message_start(StreamState& state, const json::value& event) {
    if (const json::value* message = json::find(event, "message"); message && message->is_object()) {
        if (auto id = json::string_at(*message, "id")) {
            // An upstream id such as "msg_01" becomes "resp_msg_01". An id already starting with
            // "resp_" is kept as it is.
            state.response_id = id->substr(0, 5) == "resp_" ? std::string(*id) : "resp_" + std::string(*id);
        }
        // An empty or absent model keeps the previous one.
        if (auto model = json::string_at(*message, "model"); model && !model->empty()) state.model = *model;
        if (const json::value* usage = json::find(*message, "usage")) record_usage(state, *usage);
    }
    return emit_response_created(state);
}

void on_message_delta(StreamState& state, const json::value& event) {
    // Only a string stop_reason is taken. Usage is read from the event's top level, not from
    // inside "delta".
    if (const json::value* delta = json::find(event, "delta"))
        if (auto reason = json::string_at(*delta, "stop_reason")) state.stop_reason = std::string(*reason);
    if (const json::value* usage = json::find(event, "usage")) record_usage(state, *usage);
}

UpstreamErrorEvent on_error_event(const json::value& event) {
    // Accepts both {"error":{...}} and a bare error object. The message is the error itself when
    // it is a string, else its "message", else its compact JSON. For example,
    // {"error":{"type":"overloaded_error","message":"Overloaded"}} gives message "Overloaded" and
    // code "overloaded_error".
    const json::value* e = json::find(event, "error");
    if (!e) e = &event;
    UpstreamErrorEvent r;
    if (e->is_string()) r.message = std::string(e->get_string());
    else if (auto m = json::string_at(*e, "message")) r.message = std::string(*m);
    else r.message = json::write_compact(*e);
    if (auto t = json::string_at(*e, "type")) r.code = std::string(*t);
    return r;
}

Frames on_content_block_start(StreamState& state, const json::value& event) {
    // Runs before the event is checked, so even a block start that is then ignored returns
    // whatever emit_response_created produces.
    Frames frames = emit_response_created(state);
    auto index = block_index(event);
    const json::value* cb = json::find(event, "content_block");
    if (!index || !cb || !cb->is_object()) return frames;
    auto type = json::string_at(*cb, "type");
    if (!type) return frames;

    OpenBlock b;
    if (*type == "text") {
        b.kind = BlockKind::text;
    } else if (*type == "thinking" || *type == "redacted_thinking") {
        b.kind = BlockKind::reasoning;
    } else if (*type == "tool_use") {
        b.kind = BlockKind::tool;
    } else {
        // Such blocks are not stored in state.blocks, so their later deltas and stop events find
        // nothing and are ignored.
        return frames;  // server tools and the like take no output index
    }
    // Output indices count only the accepted blocks. For example, text, server tool, tool_use
    // gives output indices 0, none, 1.
    b.output_index = state.next_output_index++;
    b.block = *cb;
    switch (b.kind) {
    case BlockKind::text: {
        // With response id "resp_abc" and output index 0, the item id is "msg_abc_0".
        b.item_id = indexed_id("", message_item_id(state.response_id), b.output_index);
        b.buffer = string_or_empty(*cb, "text");
        json::object item;
        item["id"] = b.item_id;
        item["type"] = "message";
        item["status"] = "in_progress";
        item["role"] = "assistant";
        item["content"] = json::array{};
        frames.push_back(emit_output_item_added(b.output_index, std::move(item)));
        // The single content part is announced empty. Its text arrives only through output_text
        // deltas and the done events.
        frames.push_back(item_event("response.content_part.added", b, "content_index", "part", output_text_part("")));
        break;
    }
    case BlockKind::reasoning: {
        // For example, "resp_abc" at output index 1 gives "rs_resp_abc_1".
        b.item_id = indexed_id("rs_", state.response_id, b.output_index);
        b.buffer = string_or_empty(*cb, "thinking");
        json::object item;
        item["id"] = b.item_id;
        item["type"] = "reasoning";
        item["status"] = "in_progress";
        item["summary"] = json::array{};
        frames.push_back(emit_output_item_added(b.output_index, std::move(item)));
        // Only "thinking" opens a summary part. A redacted_thinking block gets the added and done
        // item frames but no summary frames.
        if (*type == "thinking") {
            b.summary_open = true;
            frames.push_back(
                item_event("response.reasoning_summary_part.added", b, "summary_index", "part", summary_text_part("")));
        }
        break;
    }
    case BlockKind::tool: {
        b.call_id = string_or_empty(*cb, "id");
        b.name = string_or_empty(*cb, "name");
        // A non-empty start input is kept as compact JSON. final_arguments uses it when no
        // input_json_delta pieces arrive.
        if (const json::value* input = json::find(*cb, "input"); input && input->is_object() && !input->get_object().empty())
            b.initial_input = json::write_compact(*input);
        b.item_id = call_item_id(b.call_id, b.name, state.registry);
        frames.push_back(emit_output_item_added(
            b.output_index, build_tool_call_item(b.item_id, "in_progress", b.call_id, b.name, "", state.registry)));
        break;
    }
    }
    // A second start with the same upstream index replaces the stored block.
    state.blocks[*index] = std::move(b);
    return frames;
}

void on_content_block_delta(StreamState& state, const json::value& event, Frames& out) {
    // Deltas for an unknown index, a missing delta or a delta without a string type are ignored.
    auto index = block_index(event);
    if (!index) return;
    auto it = state.blocks.find(*index);
    if (it == state.blocks.end()) return;
    OpenBlock& b = it->second;
    const json::value* delta = json::find(event, "delta");
    if (!delta) return;
    auto type = json::string_at(*delta, "type");
    if (!type) return;
    if (*type == "text_delta") {
        std::string_view piece = string_or_empty(*delta, "text");
        b.buffer += piece;
        out.push_back(delta_frame("response.output_text.delta", b.item_id, b.output_index, "content_index", piece));
    } else if (*type == "thinking_delta") {
        std::string_view piece = string_or_empty(*delta, "thinking");
        b.buffer += piece;
        b.thinking_from_deltas = true;
        out.push_back(
            delta_frame("response.reasoning_summary_text.delta", b.item_id, b.output_index, "summary_index", piece));
    } else if (*type == "signature_delta") {
        // The signature is stored into the block copy, so build_reasoning_item sees it at close.
        // No frame is emitted for it.
        if (auto sig = json::string_at(*delta, "signature"); sig && b.block.is_object())
            b.block.get_object()["signature"] = *sig;
    } else if (*type == "input_json_delta") {
        std::string_view piece = string_or_empty(*delta, "partial_json");
        b.buffer += piece;
        // Read and custom tools get no argument delta frames. Read arguments are rewritten at
        // close by final_arguments, and custom tools report their input only in the done event.
        if (b.name == "Read") return;
        const ToolEntry* entry = tool_kind_of(state.registry, b.name);
        if (entry && entry->kind == ToolKind::custom) return;
        out.push_back(delta_frame("response.function_call_arguments.delta", b.item_id, b.output_index, "", piece));
    }
}

Frames on_content_block_stop(StreamState& state, const json::value& event) {
    auto index = block_index(event);
    if (!index) return {};
    return finish_output_block(state, *index);
}

// The closed flag makes this idempotent: a second stop for the same index yields no frames. A
// closed block produces its done events, then output_item.done, and is appended to output_items in
// completion order.
Frames finish_output_block(StreamState& state, std::uint64_t index) {
    auto it = state.blocks.find(index);
    if (it == state.blocks.end() || it->second.closed) return {};
    OpenBlock& b = it->second;
    b.closed = true;
    Frames frames;
    json::object item;
    switch (b.kind) {
    case BlockKind::text: {
        // The text done event precedes the part done event, both carrying the whole buffer.
        frames.push_back(text_frame("response.output_text.done", b, "content_index", "text", b.buffer));
        frames.push_back(text_frame("response.content_part.done", b, "content_index", "part", b.buffer, "output_text"));
        item["id"] = b.item_id;
        item["type"] = "message";
        item["status"] = "completed";
        item["role"] = "assistant";
        item["content"] = json::array{output_text_part(b.buffer)};
        // A closed block's buffer is never read again (late deltas only append).
        std::string().swap(b.buffer);
        break;
    }
    case BlockKind::tool: {
        std::string arguments = final_arguments(b);
        // After a cut-short stream, tool items are marked "incomplete" and get no arguments or
        // input done event, only output_item.done.
        item = build_tool_call_item(b.item_id, state.cut_short ? "incomplete" : "completed", b.call_id, b.name,
                                    arguments, state.registry);
        if (!state.cut_short) {
            const ToolEntry* entry = tool_kind_of(state.registry, b.name);
            if (entry && entry->kind == ToolKind::custom) {
                // Read the member in place: string_at() would take a copy of the object.
                const json::value* input = json::find(item, "input");
                // The custom input comes from the "input" string that build_tool_call_item placed
                // in the item. A missing or non-string input is sent as "".
                frames.push_back(item_event("response.custom_tool_call_input.done", b, "", "input",
                                            input && input->is_string() ? *input : json::value(json::string())));
            } else {
                frames.push_back(text_frame("response.function_call_arguments.done", b, "", "arguments", arguments));
            }
        }
        break;
    }
    case BlockKind::reasoning: {
        // A copy of the start block that keeps any signature. Its "thinking" is replaced by the
        // full buffer for thinking blocks or when deltas arrived, so a redacted_thinking block
        // with no deltas keeps its original members.
        json::value content = b.block;
        if (content.is_object()) {
            auto type = json::string_at(content, "type");
            if ((type && *type == "thinking") || b.thinking_from_deltas) content.get_object()["thinking"] = b.buffer;
        }
        auto reasoning = build_reasoning_item(b.item_id, content);
        // When no reasoning item can be built, the block stays closed but emits nothing and is not
        // recorded in output_items.
        if (!reasoning) return {};
        if (b.summary_open) {
            frames.push_back(text_frame("response.reasoning_summary_text.done", b, "summary_index", "text", b.buffer));
            frames.push_back(
                text_frame("response.reasoning_summary_part.done", b, "summary_index", "part", b.buffer, "summary_text"));
        }
        item = std::move(*reasoning);
        break;
    }
    }
    frames.push_back(output_item_done_frame(b.output_index, item));
    state.output_items.emplace_back(b.output_index, std::move(item));
    return frames;
}

bool parse_sse_frame(StreamState& state, std::string_view text, Frames& out) {
    // Returns true only for an upstream error event, which the caller treats as the end of the
    // stream. Blank text, text without data lines and data that does not parse produce nothing.
    if (utf8::is_blank(text)) return false;
    std::string_view event_name;
    bool has_name = false;
    std::string_view single_data;
    std::string joined;
    std::size_t data_lines = 0;
    std::size_t pos = 0;
    // Using <= lets a final line without '\n' be read. The break at the end of the loop stops
    // after it.
    while (pos <= text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only a line ended by '\n' loses a trailing '\r'. A final unterminated line keeps it.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 4) {
            if (line.starts_with("event:")) {
                std::string_view rest = line.substr(6);
                // Drops at most one space after the colon, so "data:  x" keeps " x".
                if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                event_name = utf8::trim(rest);
                has_name = true;
            } else if (line.starts_with("data:")) {
                std::string_view rest = line.substr(5);
                if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                // A single data line is used as a view without copying. Later lines are joined
                // with '\n', so "data: a\ndata: b" gives "a\nb".
                if (data_lines == 0) {
                    single_data = rest;
                } else {
                    if (data_lines == 1) joined.assign(single_data);
                    joined += '\n';
                    joined += rest;
                }
                ++data_lines;
            }
        }
        if (lf == std::string_view::npos) break;
    }
    if (data_lines == 0) return false;
    std::string_view data = data_lines == 1 ? single_data : std::string_view(joined);
    bool stop = false;

    event_parser().with_value(data, [&](const json::value& value) {
        std::string_view type;
        // The JSON "type" wins, and the event line's name is used only when the payload has none.
        if (auto t = json::string_at(value, "type")) type = *t;
        else if (has_name) type = event_name;
        else return;
        if (type == "message_start") {
            append_frames(out, on_message_start(state, value));
        } else if (type == "content_block_start") {
            append_frames(out, on_content_block_start(state, value));
        } else if (type == "content_block_delta") {
            on_content_block_delta(state, value, out);
        } else if (type == "content_block_stop") {
            append_frames(out, on_content_block_stop(state, value));
        } else if (type == "message_delta") {
            on_message_delta(state, value);
        } else if (type == "message_stop") {
            // message_stop completes the response through finish_response_stream.
            append_frames(out, finish_response_stream(state));
        } else if (type == "error") {
            auto err = on_error_event(value);
            append_frames(out, emit_response_failed(state, err.message, err.code));
            stop = true;
        }
    });
    return stop;
}

AnthropicStreamConverter::AnthropicStreamConverter(ToolRegistry registry)
    : state_(new_stream_state(std::move(registry))) {}

Frames AnthropicStreamConverter::feed(std::string_view chunk) {
    Frames out;
    feed(chunk, out);
    return out;
}

void AnthropicStreamConverter::handle_event(std::string_view text, Frames& out) {
    // An error event ends the converter, so later feed, fail and finish calls produce nothing.
    if (parse_sse_frame(state_, text, out)) {
        stopped_ = true;
        ended_ = true;
    }
}

void AnthropicStreamConverter::feed(std::string_view chunk, Frames& out) {
    if (ended_) return;
    // When a chunk breaks the reader's bound, push_sse_chunk returns a description, which becomes
    // the failed response's message.
    if (auto error = push_sse_chunk(reader_, chunk)) {
        // Nothing else is read or finished: the event that broke the bound
        // cannot be trusted and neither can what follows it.
        append_frames(out, emit_response_failed(state_, *error, "stream_error"));
        ended_ = true;
        return;
    }
    // While the buffered text looks like JSON, no events are taken out. The whole body stays in
    // the reader until finish can parse it as one message.
    if (pending_looks_like_json(reader_)) return;  // kept whole for the JSON fallback
    while (auto event = next_sse_event(reader_)) {
        handle_event(*event, out);
        // Events still buffered after an error event are left unprocessed.
        if (stopped_) return;
    }
}

Frames AnthropicStreamConverter::fail(std::string_view description) {
    if (ended_) return {};
    ended_ = true;
    stopped_ = true;
    // Only the first of fail, finish and an error event produces end frames. For example,
    // "connection reset" is reported as "Stream error: connection reset".
    return emit_response_failed(state_, "Stream error: " + std::string(description), "stream_error");
}

Frames AnthropicStreamConverter::finish() {
    // Unlike driving replay_more step by step, this drains a JSON-fallback replay entirely into
    // one frame list.
    Frames out = finish_lazily();
    while (replay_more(out)) {
    }
    return out;
}

bool AnthropicStreamConverter::replay_more(Frames& out) {
    // Each call advances the replay by one step. The replay is released once it reports no more
    // steps.
    if (!replay_) return false;
    if (replay_->next(out)) return true;
    replay_.reset();
    return false;
}

Frames AnthropicStreamConverter::finish_lazily() {
    if (ended_) return {};
    ended_ = true;
    Frames out;
    std::string_view rest = sse_pending_text(reader_);
    if (!utf8::is_blank(rest)) {
        // The JSON fallback is tried only before any created frame was sent, so a stream that
        // already started is never reinterpreted as a whole message.
        if (!state_.created_sent && looks_like_json(rest)) {
            bool too_dense = false;
            auto document = parse_reply_body(rest, &too_dense);
            if (document) {
                // The parsed message holds all that is needed: a large body
                // should not stay in memory next to it and the frames made from it.
                SseEventReader released;
                // Swapping with an empty reader frees the buffered body now, not when the
                // converter is destroyed.
                std::swap(reader_, released);
                replay_ = std::make_unique<MessageReplay>(std::move(*document.parsed), state_.registry);
                // Setting finished makes the stream's own end handling below return at once. The
                // replay produces the remaining frames.
                state_.finished = true;
                return out;
            }
            if (too_dense) {
                // Not a truncated stream: a document that cannot be read within
                // the memory a body of its size may take.
                return emit_response_failed(state_, "Upstream JSON fallback document " + too_dense_reason(),
                                            "stream_error");
            }
        }
        // Left-over text without a final blank line is still handled as the last event.
        if (!state_.finished) handle_event(rest, out);
    }
    if (stopped_ || state_.finished) return out;
    // Visible output without a stop reason counts as cut off at max_tokens. From here on, tool
    // blocks closed get status "incomplete" and no done event for their arguments.
    if (!state_.stop_reason && stream_has_output(state_)) {
        state_.stop_reason = "max_tokens";
        state_.cut_short = true;
    }
    // With neither a stop reason nor output, the response fails as "stream_truncated".
    if (state_.stop_reason) append_frames(out, finish_response_stream(state_));
    else append_frames(out, emit_response_failed(state_, "Upstream Anthropic stream ended before message_stop",
                                                 "stream_truncated"));
    return out;
}

ResponsesFrameStream::ResponsesFrameStream(ToolRegistry registry, std::function<UpstreamRead()> next_chunk)
    : converter_(std::move(registry)), next_chunk_(std::move(next_chunk)) {}

std::optional<std::string> ResponsesFrameStream::next_frame() {
    // Keeps pulling upstream reads until at least one frame is ready, so a chunk that yields no
    // frames just triggers another read. The variant holds a chunk, an UpstreamFailure, or
    // anything else, which is treated as the normal end.
    while (ready_.empty() && !upstream_done_) {
        UpstreamRead read = next_chunk_();
        Frames frames;
        if (auto* chunk = std::get_if<std::string>(&read)) {
            converter_.feed(*chunk, frames);
            if (converter_.done()) upstream_done_ = true;
        } else if (auto* failure = std::get_if<UpstreamFailure>(&read)) {
            frames = converter_.fail(failure->description);
            upstream_done_ = true;
        } else {
            frames = converter_.finish();
            upstream_done_ = true;
        }
        for (auto& f : frames) ready_.push_back(std::move(f));
    }
    // nullopt means upstream is finished and every queued frame has been handed out.
    if (ready_.empty()) return std::nullopt;
    std::string frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

namespace {

// A copy of `from` with `key` (in its place, or appended) holding `value`;
// the member being replaced is not copied.
json::object copy_with(const json::object& from, std::string_view key, json::value value) {
    // Keeps the member order of `from`. The replay uses it to blank "content" or a block's text
    // without copying them.
    json::object out;
    out.reserve(from.size() + 1);
    bool placed = false;
    for (const auto& member : from) {
        if (member.key() == key) {
            out.emplace(member.key(), std::move(value));
            placed = true;
        } else {
            out.emplace(member.key(), member.value());
        }
    }
    if (!placed) out.emplace(key, std::move(value));
    return out;
}

}  // namespace

MessageReplay::MessageReplay(json::value message, ToolRegistry registry)
    : message_(std::move(message)), state_(new_stream_state(std::move(registry))) {}

bool MessageReplay::next(Frames& frames) {
    // A small state machine: start, then block_open and block_close for each content element, then
    // end, then done. Each call performs one step and returns false only once done.
    switch (step_) {
    case Step::done: return false;
    case Step::start: {
        // Set first so the failure returns below also end the replay.
        step_ = Step::done;
        if (!message_.is_object()) {
            append_frames(frames, emit_response_failed(state_, "upstream returned a non-object Anthropic message body",
                                                        "invalid_response"));
            return true;
        }
        const auto& m = message_.get_object();
        auto type = json::string_at(message_, "type");
        // An error body becomes a failed response with no created or block frames.
        if ((type && *type == "error") || m.contains("error")) {
            auto err = on_error_event(message_);
            append_frames(frames, emit_response_failed(state_, err.message, err.code));
            return true;
        }
        json::object start{{"type", "message_start"}};
        // message_start gets a copy whose content is emptied, so the blocks are not copied a
        // second time.
        start["message"] = copy_with(m, "content", json::array{});
        append_frames(frames, on_message_start(state_, start));
        const json::value* content = json::find(m, "content");
        // Missing, non-array or empty content goes straight to end.
        step_ = content && content->is_array() && !content->get_array().empty() ? Step::block_open : Step::end;
        return true;
    }
    case Step::block_open: {
        json::value& element = message_.get_object()["content"].get_array()[index_];
        auto etype = json::string_at(element, "type");
        std::optional<std::string> piece_type;
        std::string_view piece_key;
        // Text and thinking elements are split into a start holding an empty string plus one delta
        // carrying the whole string. Other types, such as tool_use or redacted_thinking, are
        // passed whole in the start. For example, {"type":"text","text":"Hi"} gives a start with
        // text "" and a text_delta "Hi".
        if (etype && *etype == "text") {
            piece_type = "text_delta";
            piece_key = "text";
        } else if (etype && *etype == "thinking") {
            piece_type = "thinking_delta";
            piece_key = "thinking";
        }
        json::object start{{"type", "content_block_start"}, {"index", index_}};
        start["content_block"] = piece_type ? json::value(copy_with(element.get_object(), piece_key, ""))
                                            : json::value(element);
        append_frames(frames, on_content_block_start(state_, start));
        if (piece_type) {
            if (json::value* piece = element.get_object().if_contains(piece_key); piece && piece->is_string()) {
                json::object delta{{"type", *piece_type}};
                // The string is moved out of the message instead of copied.
                delta[piece_key] = std::move(piece->get_string());
                json::object event{{"type", "content_block_delta"}, {"index", index_}};
                event["delta"] = std::move(delta);
                on_content_block_delta(state_, event, frames);
            }
        }
        step_ = Step::block_close;
        return true;
    }
    case Step::block_close: {
        append_frames(frames, on_content_block_stop(
                                  state_, json::object{{"type", "content_block_stop"}, {"index", index_}}));
        auto& content = message_.get_object()["content"].get_array();
        content[index_] = nullptr;  // its frames are out: let it go
        ++index_;
        // For example, with two elements index_ goes 0, 1, 2, and the step after the second close
        // is end.
        step_ = index_ < content.size() ? Step::block_open : Step::end;
        return true;
    }
    case Step::end: {
        const auto& m = message_.get_object();
        json::object delta;
        // A missing stop_reason is sent as null. on_message_delta reads only strings and leaves
        // the state's stop reason unset.
        if (const json::value* reason = json::find(m, "stop_reason")) delta["stop_reason"] = *reason;
        else delta["stop_reason"] = nullptr;
        json::object message_delta{{"type", "message_delta"}};
        message_delta["delta"] = std::move(delta);
        on_message_delta(state_, message_delta);
        append_frames(frames, finish_response_stream(state_));
        step_ = Step::done;
        return true;
    }
    }
    return false;
}

// Runs every replay step at once and collects all frames.
Frames replay_anthropic_message(json::value&& message, ToolRegistry registry) {
    MessageReplay replay(std::move(message), std::move(registry));
    Frames frames;
    while (replay.next(frames)) {
    }
    return frames;
}

Frames replay_anthropic_message(const json::value& message, ToolRegistry registry) {
    // Copies the message, then delegates to the consuming overload.
    return replay_anthropic_message(json::value(message), std::move(registry));
}

}  // namespace vorn::bridge
