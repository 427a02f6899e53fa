#pragma once
// Texts that travel through Codex and come back in later requests: a signed
// Anthropic thinking block carried in a reasoning item's "encrypted_content",
// and the compaction summary carried in a compaction item's.
#include "util/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

inline constexpr std::string_view kThinkingContentPrefix = "relaymux-anthropic-thinking-v1:";
inline constexpr std::string_view kCompactionContentPrefix = "relaymux-compaction-v1:";

// The prefix plus unpadded base64url of the block as compact JSON (its own
// member order), for a "thinking" block with a non-empty "signature" or a
// "redacted_thinking" block with non-empty "data"; nothing for anything else.
std::optional<std::string> encode_thinking_block(const json::value& block);

// The block carried by an "encrypted_content" text, when it has the prefix,
// decodes, parses and is a block encode_thinking_block accepts.
std::optional<json::value> decode_thinking_block(std::string_view encrypted_content);

// Codex's "Read" tool rejects "pages": "" that the model sometimes sends; drop
// it for that tool only (the object's last member takes its place).
json::value fix_read_tool_input(std::string_view tool_name, json::value input);

}  // namespace vorn::bridge
