/*
 * Ends a converted Responses stream as completed, incomplete or failed, from the upstream stop
 * reason and, on a compaction turn, from the summary text. finish_response_stream announces the
 * response and closes open output blocks. It then either maps the stop reason through
 * incomplete_reason or, when the registry asked for compaction, builds a compaction item whose
 * encrypted content is a prefix plus the base64url summary. Every path except the already-finished
 * one leaves state.finished set, directly or through emit_response_failed.
 */
#include "bridge/proxy/providers/codex_compaction.hpp"

#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "util/encoding.hpp"
#include "util/utf8.hpp"

namespace vorn::bridge {
namespace {

struct CompactionOutcome {
    // True when the turn ended normally and a summary item should be built.
    bool summary = false;
    std::string reason;  // for an incomplete outcome
};

CompactionOutcome compaction_outcome(const std::optional<std::string>& stop_reason) {
    std::string_view trimmed = stop_reason ? utf8::trim(*stop_reason) : std::string_view{};
    // A missing or blank reason counts as a normal end. Matching ignores ASCII case and
    // surrounding space, e.g. " Max_Tokens " gives max_output_tokens; an unknown reason is passed
    // on trimmed, with its case kept.
    if (trimmed.empty()) return {true, {}};
    std::string lower = utf8::ascii_lower(trimmed);
    if (lower == "stop" || lower == "end_turn" || lower == "stop_sequence") return {true, {}};
    if (lower == "length" || lower == "max_tokens" || lower == "model_context_window_exceeded")
        return {false, "max_output_tokens"};
    if (lower == "refusal" || lower == "sensitive" || lower == "content_filter") return {false, "content_filter"};
    return {false, std::string(trimmed)};
}

// Joins the trimmed output_text parts of message items with blank lines; other items and blank
// parts are skipped.
std::string compaction_summary(const json::array& output) {
    std::string summary;
    for (const auto& item : output) {
        auto type = json::string_at(item, "type");
        const json::value* content = json::find(item, "content");
        if (!type || *type != "message" || !content || !content->is_array()) continue;
        for (const auto& part : content->get_array()) {
            auto ptype = json::string_at(part, "type");
            auto text = json::string_at(part, "text");
            if (!ptype || *ptype != "output_text" || !text) continue;
            std::string_view kept = utf8::trim(*text);
            if (kept.empty()) continue;
            if (!summary.empty()) summary += "\n\n";
            summary += kept;
        }
    }
    return summary;
}

// A fresh version-4 UUID as 32 hex digits; empty when the random source fails.
std::string random_uuid_hex() {
    std::string raw = encoding::random_hex(32);
    if (raw.size() != 32) return {};
    unsigned char bytes[16];
    // Turns each pair of hex digits into a byte, then sets the version nibble of byte 6 to 4 and
    // the top two bits of byte 8 to 10.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(std::stoi(raw.substr(i * 2, 2), nullptr, 16));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return compaction_item_id(bytes);
}

}  // namespace

std::string compaction_item_id(const unsigned char (&bytes)[16]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        // High nibble first, e.g. 0x4a gives "4a".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

IncompleteOutcome incomplete_reason(const std::optional<std::string>& stop_reason) {
    if (stop_reason) {
        // Only these exact strings map to incomplete; anything else, including an absent reason or
        // "length", reports completed.
        if (*stop_reason == "max_tokens" || *stop_reason == "model_context_window_exceeded")
            return {"incomplete", "max_output_tokens"};
        if (*stop_reason == "refusal") return {"incomplete", "content_filter"};
    }
    return {"completed", std::nullopt};
}

Frames finish_response_stream(StreamState& state) {
    if (state.finished) return {};
    Frames frames = emit_response_created(state);
    // Open indexes are collected first, so no iterator into state.blocks is held while
    // finish_output_block, which takes the whole state, runs.
    std::vector<std::uint64_t> open;
    for (const auto& [index, b] : state.blocks)
        if (!b.closed) open.push_back(index);
    for (auto index : open)
        for (auto& f : finish_output_block(state, index)) frames.push_back(std::move(f));

    if (!state.registry.compaction_requested) {
        IncompleteOutcome outcome = incomplete_reason(state.stop_reason);
        frames.push_back(response_event_frame(state, "response.completed", outcome.status, [&](json::object& r) {
            if (outcome.reason) r["incomplete_details"] = json::object{{"reason", *outcome.reason}};
        }));
        state.finished = true;
        return frames;
    }

    CompactionOutcome outcome = compaction_outcome(state.stop_reason);
    if (!outcome.summary) {
        frames.push_back(response_event_frame(state, "response.incomplete", "incomplete", [&](json::object& r) {
            r["incomplete_details"] = json::object{{"reason", outcome.reason}};
        }));
        state.finished = true;
        return frames;
    }

    std::string summary = compaction_summary(sorted_output_items(state));
    // emit_response_failed sets state.finished, so these failure paths need not.
    if (summary.empty()) {
        for (auto& f : emit_response_failed(state, "Upstream returned no summary text for the compaction turn",
                                            "compaction_summary_empty"))
            frames.push_back(std::move(f));
        return frames;
    }
    std::string uuid = random_uuid_hex();
    if (uuid.empty()) {
        for (auto& f : emit_response_failed(state, "Could not make an id for the compaction item: the system's random "
                                                   "source failed",
                                            "compaction_id_unavailable"))
            frames.push_back(std::move(f));
        return frames;
    }
    json::object item;
    item["type"] = "compaction";
    item["id"] = "cmp_" + uuid;
    item["encrypted_content"] = std::string(kCompactionContentPrefix) + encoding::base64url_encode(summary);
    // Takes the next free output index and advances the counter.
    std::uint32_t index = state.next_output_index++;
    // Stream clients place an item by its "added" event; a lone "done" for an
    // index they never saw is rejected.
    frames.push_back(emit_output_item_added(index, item));
    frames.push_back(emit_output_item_done(index, item));
    // Stored before the final snapshot, so response.completed lists the compaction item among its
    // output.
    state.output_items.emplace_back(index, std::move(item));
    frames.push_back(response_event_frame(state, "response.completed", "completed"));
    state.finished = true;
    return frames;
}

}  // namespace vorn::bridge
