#include "models/models.hpp"

#include "util/utf8.hpp"

#include <array>
#include <string>

namespace vorn::models {
namespace {

constexpr std::array<std::string_view, 26> kNonChatWords = {
    "image",  "audio",   "tts",      "embedding", "realtime",   "transcribe", "whisper",
    "dall-e", "sora",    "moderation", "search",  "-compact",   "video",      "rerank",
    "veo",    "imagen",  "flux",     "midjourney", "suno",      "speech",     "seedream",
    "seedance", "kling", "banana",   "stable-diffusion", "asr",
};

}  // namespace

bool is_chat_model(std::string_view id) {
    const std::string lower = utf8::ascii_lower(id);
    if (utf8::is_blank(lower)) return false;
    for (std::string_view word : kNonChatWords)
        if (lower.find(word) != std::string::npos) return false;
    return true;
}

bool is_claude_model(std::string_view id) {
    constexpr std::string_view kPrefix = "claude";
    const std::string_view trimmed = utf8::trim(id);
    if (trimmed.size() < kPrefix.size()) return false;
    return utf8::ascii_lower(trimmed.substr(0, kPrefix.size())) == kPrefix;
}

}  // namespace vorn::models
