/*
 * Decides how a request's thinking setting goes upstream. It normalizes the model name, places it
 * in a family by substring tables, and checks whether the tool history can be replayed with a
 * thinking block. It also reads reasoning.effort, then combines these into a ThinkingDecision or
 * an invalid-request error. apply_forced_choice_rule separately rewrites an already built request
 * object so thinking is disabled, except for the thinking-required family, where it fails.
 */
#include "bridge/proxy/thinking_optimizer.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "util/utf8.hpp"

#include <array>

namespace vorn::bridge {
namespace {

// Entries are matched as substrings of the normalized name, so a name with any prefix or suffix
// around an entry still matches.
constexpr std::array<std::string_view, 9> kAdaptiveThinkingModels = {
    "fable-5", "mythos-5", "mythos-preview", "sonnet-5", "opus-5", "opus-4-8", "opus-4-7", "opus-4-6", "sonnet-4-6"};
constexpr std::array<std::string_view, 5> kAdaptiveDefaultModels = {"fable-5", "mythos-5", "mythos-preview", "opus-5",
                                                                    "sonnet-5"};
// These entries contain entries of the adaptive-default table as substrings, so model_family must
// test this table first.
constexpr std::array<std::string_view, 4> kThinkingRequiredModels = {"fable-5", "mythos-5", "opus-5-5", "sonnet-5-5"};
constexpr std::array<std::string_view, 2> kReplayExemptModels = {"opus-5-5", "sonnet-5-5"};

constexpr std::string_view kRequiresThinking =
    "Anthropic model requires thinking, but the tool history has no signed thinking block to replay";
constexpr std::string_view kCannotForce =
    "Anthropic model requires adaptive thinking and cannot honor a forced tool_choice";

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

struct EffortRow {
    std::string_view word;
    std::uint64_t budget;
    std::string_view adaptive;
};
// Several words share one level. The budget serves the budget family and is later capped at half
// the output limit; the adaptive word is what the adaptive families send.
constexpr std::array<EffortRow, 7> kEfforts = {{{"minimal", 2048, "low"},
                                                {"low", 2048, "low"},
                                                {"medium", 8192, "medium"},
                                                {"high", 16384, "high"},
                                                {"xhigh", 24576, "max"},
                                                {"max", 24576, "max"},
                                                {"ultra", 24576, "max"}}};

// Neither flag set means the request named no effort or a word the table lacks.
struct Effort {
    bool off = false;
    const EffortRow* row = nullptr;  // nullptr: no effort the table lists
};

// The effort words and family entries are ASCII, and the only non-ASCII code
// point whose lower case is an ASCII letter is the Kelvin sign (k), which none
// of them contains; ASCII lowering therefore decides exactly as full Unicode
// lowering would.
std::string lower_for_matching(std::string_view text) { return utf8::ascii_lower(text); }

// A missing "reasoning" object or a non-string effort gives the default Effort. The word is
// trimmed and lowered before matching, so " HIGH " finds the "high" row.
Effort requested_effort(const json::value& request) {
    const json::value* reasoning = json::find(request, "reasoning");
    auto text = reasoning ? string_member(*reasoning, "effort") : std::nullopt;
    Effort effort;
    if (!text) return effort;
    const std::string word = lower_for_matching(utf8::trim(*text));
    if (word == "off" || word == "none" || word == "disabled") {
        effort.off = true;
        return effort;
    }
    for (const auto& row : kEfforts)
        if (row.word == word) effort.row = &row;
    return effort;
}

// An empty effort word means the decision carries no effort.
ThinkingDecision make(ThinkingDecision::Kind kind, std::string_view effort = {}) {
    ThinkingDecision decision;
    decision.kind = kind;
    if (!effort.empty()) decision.effort = std::string(effort);
    return decision;
}

}  // namespace

// Trims, ASCII-lowers and maps '.' and '_' to '-', so "Ab_4.6" becomes "ab-4-6", and hyphenated
// table entries match any of those spellings.
std::string normalize_model_name(std::string_view model) {
    std::string normalized = lower_for_matching(utf8::trim(model));
    for (char& c : normalized)
        if (c == '.' || c == '_') c = '-';
    return normalized;
}

// The first table that matches wins, from the strictest family down; a name no table matches is
// budget.
ModelFamily model_family(std::string_view normalized) {
    if (contains_any(normalized, kThinkingRequiredModels)) return ModelFamily::thinking_required;
    if (contains_any(normalized, kAdaptiveDefaultModels)) return ModelFamily::adaptive_by_default;
    if (contains_any(normalized, kAdaptiveThinkingModels)) return ModelFamily::adaptive_on_request;
    return ModelFamily::budget;
}

bool is_replay_exempt(std::string_view normalized) {
    if (contains_any(normalized, kReplayExemptModels)) return true;
    // An occurrence counts only when it ends the name or is followed by a non-digit, so a longer
    // number such as "...-5-20" is not exempt. The search resumes one byte later to try later
    // occurrences.
    constexpr std::string_view kFable52 = "fable-5-2";
    for (std::size_t at = normalized.find(kFable52); at != std::string_view::npos;
         at = normalized.find(kFable52, at + 1)) {
        const std::size_t next = at + kFable52.size();
        if (next >= normalized.size() || normalized[next] < '0' || normalized[next] > '9') return true;
    }
    return false;
}

// Uses the same lookup as requested_effort but returns the adaptive word. The off words are not in
// the table and give nothing.
std::optional<std::string_view> adaptive_effort(std::optional<std::string_view> effort) {
    if (!effort) return std::nullopt;
    const std::string word = lower_for_matching(utf8::trim(*effort));
    for (const auto& row : kEfforts)
        if (row.word == word) return row.adaptive;
    return std::nullopt;
}

// Blocks without a string id are skipped, and duplicate ids collapse. The transparent comparator
// lets replay_check look up string_view ids without copying.
std::set<std::string, std::less<>> thinking_tool_ids(const json::array& content) {
    std::set<std::string, std::less<>> ids;
    for (const auto& block : content)
        if (string_member(block, "type") == "tool_use")
            if (auto id = string_member(block, "id")) ids.emplace(*id);
    return ids;
}

// Replay is possible when the last message is from the user and either carries no tool results, or
// every result's tool_use_id is asked for by a tool_use block of the message just before it. That
// message must be an assistant message holding a thinking or redacted_thinking block. A
// tool_result with a missing or empty id fails the whole check.
bool replay_check(const json::array& messages) {
    if (messages.empty() || string_member(messages.back(), "role") != "user") return false;
    const json::value* content = json::find(messages.back(), "content");
    if (!content || !content->is_array() || content->get_array().empty()) return true;

    std::vector<std::string_view> result_ids;
    for (const auto& block : content->get_array()) {
        if (string_member(block, "type") != "tool_result") continue;
        auto id = string_member(block, "tool_use_id");
        if (!id || id->empty()) return false;
        result_ids.push_back(*id);
    }
    if (result_ids.empty()) return true;

    // With a single message this falls back to that user message, so the role test below fails.
    const json::value& previous = messages.size() >= 2 ? messages[messages.size() - 2] : messages.back();
    if (string_member(previous, "role") != "assistant") return false;
    const json::value* asked = json::find(previous, "content");
    if (!asked || !asked->is_array() || asked->get_array().empty()) return false;
    bool has_thinking = false;
    for (const auto& block : asked->get_array()) {
        auto type = string_member(block, "type");
        if (type == "thinking" || type == "redacted_thinking") has_thinking = true;
    }
    if (!has_thinking) return false;
    const auto ids = thinking_tool_ids(asked->get_array());
    for (std::string_view id : result_ids)
        if (!ids.contains(id)) return false;
    return true;
}

ProxyResult<ThinkingDecision> decide_thinking(const json::value& request, std::string_view model,
                                              const json::array& messages, std::uint64_t output_limit) {
    using Kind = ThinkingDecision::Kind;
    const std::string normalized = normalize_model_name(model);
    const ModelFamily family = model_family(normalized);
    // An exempt model counts as ready even when the history check fails.
    const bool replay_ready = replay_check(messages) || is_replay_exempt(normalized);
    const Effort effort = requested_effort(request);
    const std::string_view adaptive = effort.row ? effort.row->adaptive : std::string_view();

    switch (family) {
    case ModelFamily::budget: {
        if (!replay_ready) return make(Kind::none);
        if (effort.off) return make(Kind::disabled);
        if (!effort.row) return make(Kind::none);
        // "high" with an output limit of 20000 gives min(16384, 10000) = 10000. "low" with 2000
        // gives min(2048, 1000) = 1000, which is below 1024, so no thinking is sent.
        const std::uint64_t budget = std::min(effort.row->budget, output_limit / 2);
        if (budget < 1024) return make(Kind::none);
        ThinkingDecision decision = make(Kind::budget);
        decision.budget_tokens = budget;
        return decision;
    }
    case ModelFamily::adaptive_on_request:
        if (replay_ready) {
            if (effort.off) return make(Kind::disabled);
            if (!adaptive.empty()) return make(Kind::adaptive, adaptive);
            return make(Kind::none);
        }
        // Without replay, a listed effort word asks for thinking the history cannot carry, so
        // thinking is explicitly disabled; otherwise nothing is sent.
        return make(adaptive.empty() ? Kind::none : Kind::disabled);
    case ModelFamily::adaptive_by_default:
        if (!replay_ready) return make(Kind::disabled);
        if (effort.off) return make(Kind::disabled);
        // An absent or unknown effort yields adaptive thinking with no effort word.
        return make(Kind::adaptive, adaptive);
    case ModelFamily::thinking_required:
        if (!replay_ready) return invalid_request(std::string(kRequiresThinking));
        if (!adaptive.empty()) return make(Kind::adaptive, adaptive);
        // This family cannot turn thinking off, so an off request becomes the lowest adaptive
        // level.
        if (effort.off) return make(Kind::adaptive, "low");
        return make(Kind::adaptive);
    }
    // Reached only for a family value the switch does not name.
    return make(Kind::none);
}

ProxyResult<void> apply_forced_choice_rule(const json::value& request, std::string_view model,
                                           ThinkingDecision& decision, json::object& result) {
    // Only the thinking-required family fails. Every other model gets thinking disabled in both
    // the decision and the result.
    if (model_family(normalize_model_name(model)) == ModelFamily::thinking_required)
        return invalid_request(std::string(kCannotForce));
    decision = make(ThinkingDecision::Kind::disabled);
    json::object disabled;
    disabled["type"] = "disabled";
    result["thinking"] = std::move(disabled);
    result.erase("output_config");
    // Values from the request overwrite any the result already holds; keys absent from the request
    // are left as they are in the result.
    for (std::string_view key : {"temperature", "top_p"})
        if (const json::value* value = json::find(request, key)) result[key] = *value;
    return {};
}

}  // namespace vorn::bridge
