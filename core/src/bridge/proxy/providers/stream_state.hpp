#pragma once
// The memory of one converted streamed reply: what "message_start" announced,
// the upstream content blocks with what they received, the finished output
// items, usage, the stop reason and the once-only flags of the reply's start
// and end. Private to the task that produces the reply.
#include "bridge/proxy/providers/tool_registry.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::bridge {

enum class BlockKind { text, tool, reasoning };

struct OpenBlock {
    BlockKind kind = BlockKind::text;
    std::string item_id;
    std::string call_id;        // tool blocks: the upstream tool_use id
    std::string name;           // tool blocks: the upstream tool name
    std::string buffer;         // text, thinking text or argument pieces received so far
    std::string initial_input;  // tool blocks: compact JSON of a non-empty start "input"
    json::value block;          // copy of the start event's content block
    std::uint32_t output_index = 0;
    bool summary_open = false;  // a summary part was announced (thinking blocks)
    bool closed = false;
    // Thinking deltas arrived: the block copy takes the whole buffer as its
    // "thinking" when it closes (written once there, not on every delta).
    bool thinking_from_deltas = false;
};

struct StreamState {
    std::string response_id = "resp_relaymux";
    std::string model;
    std::vector<std::pair<std::uint32_t, json::object>> output_items;  // in completion order
    json::object recorded_usage;
    ToolRegistry registry;
    std::optional<std::string> stop_reason;
    std::map<std::uint64_t, OpenBlock> blocks;
    std::uint32_t next_output_index = 0;
    bool created_sent = false;
    bool finished = false;
    bool cut_short = false;
};

StreamState new_stream_state(ToolRegistry registry);

// True once something visible was produced: a completed item, or a block with
// a non-blank call id, name or buffer.
bool stream_has_output(const StreamState& state);

}  // namespace vorn::bridge
