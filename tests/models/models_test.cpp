#include "models/models.hpp"

#include <gtest/gtest.h>

namespace vorn::models {
namespace {

TEST(ModelVocabulary, ClaudeModels) {
    struct Case {
        const char* id;
        bool claude;
    } cases[] = {
        {"claude-sonnet-4-6", true},  {"Claude-Opus-4-1", true},   {"  CLAUDE-x", true},
        {"\u3000claude", true},       {"claude", true},            {"claud", false},
        {"anthropic/claude-3", false}, {"", false},                 {"gpt-5", false},
        // Lowering is ASCII only: a dotted capital I is not "i".
        {"CLA\xC3\x9A" "DE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_claude_model(c.id), c.claude) << c.id;
}

TEST(ModelVocabulary, ChatModels) {
    struct Case {
        const char* id;
        bool chat;
    } cases[] = {
        {"gpt-5", true},
        {"claude-sonnet-4-6", true},
        {"deepseek-chat", true},
        {"", false},
        {" \t ", false},
        {"gpt-4o-realtime-preview", false},
        {"text-embedding-3-small", false},
        {"GPT-IMAGE-1", false},
        {"gpt-5-codex-compact", false},
        {"gpt-5-compact", false},
        {"compact-model", true},  // "-compact" is matched with its hyphen
        {"whisper-1", false},
        {"nano-banana", false},
        {"sonar-search", false},
        {"fastasr", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_chat_model(c.id), c.chat) << c.id;
}

}  // namespace
}  // namespace vorn::models
