/*
 * Builds the server-sent event frames of a Responses stream from the StreamState a conversion
 * keeps: usage figures, the response snapshot, output-item events and the created, failed and
 * terminal events. Each frame is an event line and a data line around compact JSON.
 * response_event_frame lends the stored output items to the snapshot and moves them back after
 * writing, so state keeps its items between events. emit_response_created and emit_response_failed
 * use created_sent and finished to send their events at most once.
 */
#include "bridge/proxy/providers/codex_responses_sse.hpp"

#include "bridge/proxy/providers/thinking_block.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vorn::bridge {
namespace {

std::uint64_t usage_figure(const json::value* v) {
    // A missing, negative or non-integer figure counts as 0.
    if (!v) return 0;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return 0;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    // Clamps at the largest uint64 instead of wrapping, e.g. max - 1 plus 5 gives max.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) { json::append_quoted(out, text); }

std::string format_sse_frame(std::string_view event_name, const json::value& event) {
    std::string frame;
    // Measured first: regrowing a large frame touches fresh memory twice over.
    frame.reserve(event_name.size() + json::compact_size(event) + 18);
    frame += "event: ";
    frame += event_name;
    frame += "\ndata: ";
    json::append_compact(frame, event);
    frame += "\n\n";
    return frame;
}

json::object convert_usage(const json::value* usage) {
    std::uint64_t in = 0, out = 0, think = 0, read = 0, write = 0;
    if (usage && usage->is_object()) {
        const auto& u = usage->get_object();
        in = usage_figure(json::find(u, "input_tokens"));
        out = usage_figure(json::find(u, "output_tokens"));
        if (const auto* details = json::find(u, "output_tokens_details"))
            think = usage_figure(json::find(*details, "thinking_tokens"));
        read = usage_figure(json::find(u, "cache_read_input_tokens"));
        write = usage_figure(json::find(u, "cache_creation_input_tokens"));
    }
    // The Responses input total includes cache reads and writes. Example: 100 input, 900 read, 50
    // written and 20 output give input_tokens 1050, total_tokens 1070, and details of 900 cached
    // and 50 written.
    std::uint64_t input = add_saturating(add_saturating(in, read), write);
    json::object r;
    r["input_tokens"] = input;
    r["output_tokens"] = out;
    r["total_tokens"] = add_saturating(input, out);
    r["output_tokens_details"] = json::object{{"reasoning_tokens", think}};
    // Cache details appear only when some cache figure is non-zero; a non-object usage gives all
    // zeros.
    if (read != 0 || write != 0)
        r["input_tokens_details"] = json::object{{"cached_tokens", read}, {"cache_write_tokens", write}};
    if (write != 0) r["cache_creation_input_tokens"] = write;
    return r;
}

json::object response_snapshot(const StreamState& state, std::string_view status, json::array output) {
    json::value usage(state.recorded_usage);
    json::object r;
    r["id"] = state.response_id;
    r["object"] = "response";
    // created_at is always 0 in these snapshots.
    r["created_at"] = 0;
    r["status"] = status;
    r["model"] = state.model;
    r["output"] = std::move(output);
    r["usage"] = convert_usage(&usage);
    return r;
}

json::array sorted_output_items(const StreamState& state) {
    std::vector<const std::pair<std::uint32_t, json::object>*> order;
    order.reserve(state.output_items.size());
    for (const auto& entry : state.output_items) order.push_back(&entry);
    // Stable, so items that share an output index keep the order they were stored in.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    json::array items;
    items.reserve(order.size());
    // The result holds its own copies, since the entries are const; state.output_items is left as
    // it was.
    for (const auto* entry : order) items.emplace_back(entry->second);
    return items;
}

namespace {

// Gives the positions of state.output_items in output-index order, so response_event_frame can
// move items out and back to the same slots.
std::vector<std::size_t> output_order(const StreamState& state) {
    std::vector<std::size_t> order(state.output_items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return state.output_items[a].first < state.output_items[b].first;
    });
    return order;
}

}  // namespace

std::string response_event_frame(StreamState& state, std::string_view event_type, std::string_view status,
                                 const std::function<void(json::object&)>& extend) {
    std::vector<std::size_t> order = output_order(state);
    json::array output;
    output.reserve(order.size());
    // From here until the loop below, the items in state are moved-from; extend must not replace
    // output or change its length, since each item is moved back from lent[k] by position.
    for (std::size_t i : order) output.emplace_back(std::move(state.output_items[i].second));
    // Built as a value from the start: handing an object to the writer would
    // copy it, output and all.
    json::value event_value(boost::json::object_kind);
    json::object& event = event_value.get_object();
    event["type"] = event_type;
    event["response"] = response_snapshot(state, status, std::move(output));
    // Reference taken after insertion, into the stored response object that extend edits.
    json::object& response = event["response"].get_object();
    if (extend) extend(response);
    std::string frame = format_sse_frame(event_type, event_value);
    json::array& lent = response["output"].get_array();
    for (std::size_t k = 0; k < order.size(); ++k)
        state.output_items[order[k]].second = std::move(lent[k].get_object());
    return frame;
}

namespace {

std::string output_item_event(std::string_view type, std::uint32_t output_index, json::object item) {
    json::object event;
    event["type"] = type;
    event["output_index"] = output_index;
    event["item"] = std::move(item);
    return format_sse_frame(type, json::value(std::move(event)));
}

}  // namespace

std::string emit_output_item_added(std::uint32_t output_index, json::object item) {
    return output_item_event("response.output_item.added", output_index, std::move(item));
}

std::string emit_output_item_done(std::uint32_t output_index, json::object item) {
    return output_item_event("response.output_item.done", output_index, std::move(item));
}

// Like emit_output_item_done, but borrows the caller's item and moves it back after writing, so
// the caller keeps it.
std::string output_item_done_frame(std::uint32_t output_index, json::object& item) {
    json::value event(boost::json::object_kind);
    event.get_object()["type"] = "response.output_item.done";
    event.get_object()["output_index"] = output_index;
    json::value& lent = event.get_object()["item"];
    lent = std::move(item);
    std::string frame = format_sse_frame("response.output_item.done", event);
    item = std::move(lent.get_object());
    return frame;
}

std::string emit_response_completed(json::object response) {
    json::object event;
    event["type"] = "response.completed";
    event["response"] = std::move(response);
    return format_sse_frame("response.completed", json::value(std::move(event)));
}

Frames emit_response_created(StreamState& state) {
    // created_sent limits this to once per stream; later calls return no frames.
    if (state.created_sent) return {};
    state.created_sent = true;
    // One in_progress snapshot with empty output serves both events: copied into the first, moved
    // into the second.
    json::value response = response_snapshot(state, "in_progress", {});
    Frames frames;
    frames.reserve(2);
    json::object created;
    created["type"] = "response.created";
    created["response"] = response;
    frames.push_back(format_sse_frame("response.created", json::value(std::move(created))));
    json::object progress;
    progress["type"] = "response.in_progress";
    progress["response"] = std::move(response);
    frames.push_back(format_sse_frame("response.in_progress", json::value(std::move(progress))));
    return frames;
}

Frames emit_response_failed(StreamState& state, std::string_view message, std::optional<std::string_view> code) {
    if (state.finished) return {};
    // Clients build their view of the reply from "response.created" on and
    // reject a stream that starts any other way, so a failure that comes
    // before anything was announced announces the response first.
    Frames frames = emit_response_created(state);
    // Set before the frame is built, so any later finish or failure call returns no frames.
    state.finished = true;
    json::object error;
    error["message"] = message;
    // The code becomes the error type only when present and non-empty.
    if (code && !code->empty()) error["type"] = *code;
    frames.push_back(response_event_frame(state, "response.failed", "failed",
                                          [&](json::object& response) { response["error"] = std::move(error); }));
    return frames;
}

json::object build_function_call_item(std::string_view id, std::string_view status, std::string_view call_id,
                                      std::string_view name, std::string_view arguments) {
    json::object item;
    item["id"] = id;
    item["type"] = "function_call";
    item["status"] = status;
    item["call_id"] = call_id;
    item["name"] = name;
    item["arguments"] = arguments;
    return item;
}

const ToolEntry* tool_kind_of(const ToolRegistry& registry, std::string_view upstream_name) {
    return registry.find_upstream(upstream_name);
}

json::object build_tool_call_item(std::string_view id, std::string_view status, std::string_view call_id,
                                  std::string_view upstream_name, std::string_view arguments,
                                  const ToolRegistry& registry) {
    const ToolEntry* entry = tool_kind_of(registry, upstream_name);
    // An upstream name the registry does not know is passed on as a plain function_call under that
    // name.
    if (!entry) return build_function_call_item(id, status, call_id, upstream_name, arguments);
    switch (entry->kind) {
    case ToolKind::custom: {
        std::string input;
        // Custom input defaults to the raw arguments text; when they parse as an object with a
        // string input member, that string is used instead, e.g. {"input":"ls"} gives ls. Blank
        // arguments give an empty input.
        if (!utf8::is_blank(arguments)) {
            input = std::string(arguments);
            auto parsed = json::parse(arguments);
            if (parsed && parsed.parsed->is_object())
                if (auto s = json::string_at(*parsed.parsed, "input")) input = std::string(*s);
        }
        json::object item;
        item["id"] = id;
        item["type"] = "custom_tool_call";
        item["status"] = status;
        item["call_id"] = call_id;
        item["name"] = entry->name;
        item["input"] = std::move(input);
        return item;
    }
    case ToolKind::tool_search: {
        json::object args;
        // Arguments that parse as an object become the tool_search arguments; any other text is
        // wrapped as {"query": text}, and blank arguments give an empty object.
        if (!utf8::is_blank(arguments)) {
            auto parsed = json::parse(arguments);
            if (parsed && parsed.parsed->is_object()) args = std::move(parsed.parsed->get_object());
            else args["query"] = arguments;
        }
        json::object item;
        item["type"] = "tool_search_call";
        item["call_id"] = call_id;
        item["status"] = status;
        item["execution"] = "client";
        item["arguments"] = std::move(args);
        return item;
    }
    case ToolKind::function:
    case ToolKind::namespace_function: break;
    }
    // Function kinds use the registry entry's name and add namespace only when it is set and
    // non-empty.
    json::object item = build_function_call_item(id, status, call_id, entry->name, arguments);
    if (entry->namespace_ && !entry->namespace_->empty()) item["namespace"] = *entry->namespace_;
    return item;
}

std::optional<json::object> build_reasoning_item(std::string_view id, const json::value& content_block) {
    auto encoded = encode_thinking_block(content_block);
    // No item when the block cannot be encoded.
    if (!encoded) return std::nullopt;
    json::array summary;
    // The summary gets one summary_text part only when the thinking text is non-empty; otherwise
    // it is an empty array.
    if (auto thinking = json::string_at(content_block, "thinking"); thinking && !thinking->empty())
        summary.emplace_back(json::object{{"type", "summary_text"}, {"text", *thinking}});
    json::object item;
    item["id"] = id;
    item["type"] = "reasoning";
    item["summary"] = std::move(summary);
    item["encrypted_content"] = std::move(*encoded);
    return item;
}

}  // namespace vorn::bridge
