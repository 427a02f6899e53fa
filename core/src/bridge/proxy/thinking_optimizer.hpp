#pragma once
// Anthropic's thinking settings chosen by model family from the request's
// reasoning effort, the converted conversation and the output limit.
#include "bridge/proxy/proxy_error.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vorn::bridge {

enum class ModelFamily {
    budget = 1,             // takes a thinking budget
    adaptive_on_request,    // adaptive thinking when an effort is asked for
    adaptive_by_default,    // adaptive thinking unless turned off
    thinking_required,      // cannot run without thinking
};

struct ThinkingDecision {
    enum class Kind { none, disabled, adaptive, budget };
    Kind kind = Kind::none;
    std::optional<std::string> effort;  // adaptive only: "low", "medium", "high" or "max"
    std::uint64_t budget_tokens = 0;    // budget only

    bool thinking_on() const { return kind == Kind::adaptive || kind == Kind::budget; }
    bool operator==(const ThinkingDecision&) const = default;
};

// Trimmed, lowered, "." and "_" turned into "-": Claude_Opus.4.6 -> claude-opus-4-6.
std::string normalize_model_name(std::string_view model);
ModelFamily model_family(std::string_view normalized_model);
bool is_replay_exempt(std::string_view normalized_model);

// The adaptive effort word for a requested effort, or nothing.
std::optional<std::string_view> adaptive_effort(std::optional<std::string_view> effort);
// The ids of the tool_use blocks among the content blocks.
std::set<std::string, std::less<>> thinking_tool_ids(const json::array& content);
// Whether the pending tool results come back with the signed thinking of the
// assistant turn that asked for them.
bool replay_check(const json::array& messages);

ProxyResult<ThinkingDecision> decide_thinking(const json::value& request, std::string_view model,
                                              const json::array& messages, std::uint64_t output_limit);

// A forced tool choice while thinking is on: thinking gives way (turned to
// "disabled", "output_config" removed, "temperature" and "top_p" appended to
// `result`), except for models that require thinking, which fail.
ProxyResult<void> apply_forced_choice_rule(const json::value& request, std::string_view model,
                                           ThinkingDecision& decision, json::object& result);

}  // namespace vorn::bridge
