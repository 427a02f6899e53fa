#pragma once
// The one terminal event of a converted stream, and the summary item of a
// compaction turn.
#include "bridge/proxy/providers/codex_responses_sse.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

struct IncompleteOutcome {
    std::string status;                 // "completed" or "incomplete"
    std::optional<std::string> reason;  // the "incomplete_details" reason
};

// Ordinary-turn mapping of an upstream stop reason (exact comparison).
IncompleteOutcome incomplete_reason(const std::optional<std::string>& stop_reason);

// Announces the stream if needed, closes every open block and ends the reply;
// nothing once the stream has finished.
Frames finish_response_stream(StreamState& state);

// 16 bytes as 32 lowercase hex digits, high nibble first.
std::string compaction_item_id(const unsigned char (&bytes)[16]);

}  // namespace vorn::bridge
