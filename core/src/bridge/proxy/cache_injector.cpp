/*
 * Adds Anthropic prompt-cache markers to a request in place, never letting the total pass
 * kMaxCacheMarkers. inject_cache_breakpoints first counts the markers already on tool entries,
 * system blocks and message content blocks. It then spends what is left in a fixed order: the last
 * tool, the last system block, the newest message that accepts a marker, and the user turn before
 * the last.
 */
#include "bridge/proxy/cache_injector.hpp"

#include "bridge/proxy/json_canonical.hpp"

namespace vorn::bridge {
namespace {

bool has_marker(const json::value& v) { return v.is_object() && v.get_object().contains("cache_control"); }

std::size_t count_markers(const json::array& elements) {
    std::size_t n = 0;
    for (const auto& element : elements) n += has_marker(element) ? 1 : 0;
    return n;
}

json::array* array_member(json::object& object, std::string_view key) {
    json::value* member = object.if_contains(key);
    return member && member->is_array() ? &member->get_array() : nullptr;
}

// Marks the last element of a non-empty list; returns the budget it used.
std::size_t mark_last_element(json::array& list) {
    json::value& last = list.back();
    if (!last.is_object()) return 1;  // not markable, but the place is spent
    // Already counted in present, so it costs nothing here.
    if (has_marker(last)) return 0;
    last.get_object()["cache_control"] = ephemeral_cache_control();
    return 1;
}

}  // namespace

json::value ephemeral_cache_control() {
    json::object marker;
    marker["type"] = "ephemeral";
    return marker;
}

bool mark_last_block(json::value& message) {
    if (!message.is_object()) return false;
    json::array* content = array_member(message.get_object(), "content");
    if (!content || content->empty()) return false;
    // Walks from the end past thinking and redacted_thinking blocks, so the marker lands on the
    // last block of any other type; a non-object block or one already marked ends the search with
    // false.
    for (auto it = content->rbegin(); it != content->rend(); ++it) {
        if (!it->is_object()) return false;
        auto type = string_member(*it, "type");
        if (type == "thinking" || type == "redacted_thinking") continue;
        if (has_marker(*it)) return false;
        it->get_object()["cache_control"] = ephemeral_cache_control();
        return true;
    }
    return false;
}

void inject_cache_breakpoints(json::value& request) {
    if (!request.is_object()) return;
    auto& object = request.get_object();
    json::array* tools = array_member(object, "tools");
    json::array* messages = array_member(object, "messages");

    // Only markers directly on tool entries, system blocks and content blocks are counted; a
    // marker on a message object itself is not.
    std::size_t present = 0;
    if (tools) present += count_markers(*tools);
    if (json::array* system = array_member(object, "system")) present += count_markers(*system);
    if (messages)
        for (auto& message : *messages)
            if (message.is_object())
                if (json::array* content = array_member(message.get_object(), "content")) present += count_markers(*content);
    if (present >= kMaxCacheMarkers) return;
    // Example: one marker already present leaves 3, which go to the tools, the system prompt and
    // the newest message, so the user-turn marker is dropped.
    std::size_t budget = kMaxCacheMarkers - present;

    if (tools && !tools->empty()) {
        budget -= mark_last_element(*tools);
        if (budget == 0) return;
    }
    if (json::value* system = object.if_contains("system")) {
        // A plain string system prompt becomes one text block so that it has a place for the
        // marker.
        if (system->is_string()) {
            json::object block;
            block["type"] = "text";
            block["text"] = std::move(system->get_string());
            json::array blocks;
            blocks.push_back(std::move(block));
            *system = std::move(blocks);
        }
        if (system->is_array() && !system->get_array().empty()) {
            budget -= mark_last_element(system->get_array());
            if (budget == 0) return;
        }
    }
    if (!messages) return;

    // A message that refuses the marker (string content, already marked) is passed over for the
    // next older one.
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
        if (mark_last_block(*it)) {
            if (--budget == 0) return;
            break;
        }
    }
    // Reaching here leaves at least one unit of budget, so the user-turn marker below needs no
    // check; it is only tried with four or more messages.
    if (messages->size() < 4) return;
    bool passed_last_user = false;
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
        if (string_member(*it, "role") != "user") continue;
        if (!passed_last_user) {
            passed_last_user = true;
            continue;
        }
        mark_last_block(*it);
        return;
    }
}

}  // namespace vorn::bridge
