#pragma once
// What the system decides about a model from the text of its id alone.
#include <string_view>

namespace vorn::models {

// False for an id that is blank or names an image, audio, embedding, search or
// other non-chat model (a plain substring test on the ASCII-lowered id).
bool is_chat_model(std::string_view id);

// True when the trimmed id, lowered in ASCII only, begins with "claude".
// Such models reach Codex only through the local bridge.
bool is_claude_model(std::string_view id);

}  // namespace vorn::models
