#pragma once
// Prompt-cache markers ("cache_control": {"type": "ephemeral"}) on up to four
// places of a finished Anthropic request: the end of the tool list, the end of
// the system prompt, the newest message and the user turn before the last.
// Never more than four in all, markers already present included.
#include "util/json.hpp"

namespace vorn::bridge {

inline constexpr std::size_t kMaxCacheMarkers = 4;

void inject_cache_breakpoints(json::value& request);
// Marks the last block of the message that is not a thinking block; false
// when nothing was marked (string content, no candidate, already marked).
bool mark_last_block(json::value& message);
json::value ephemeral_cache_control();

}  // namespace vorn::bridge
