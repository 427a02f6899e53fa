/*
 * Table-driven tests for the model-id vocabulary: which ids count as Claude, chat or OpenAI
 * models, the vendor label of an id, how an id is parsed into base, variant, packed version and
 * sort ranks, token and version-pair lookups, the default picks, and the walkers that step a
 * position through a list. Each case streams its id on failure so a broken row is named in the
 * output. The parse checks also pin that a trailing date token and the Claude-first flag leave all
 * but the family rank unchanged.
 */
#include "models/models.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn::models {
namespace {

// Leading blanks are trimmed and case is ignored, but the id must begin with "claude": "claud" and
// "anthropic/claude-3" fail.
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

// Blank ids are not chat models; the rest are excluded by words such as realtime, embedding,
// image, whisper or a hyphenated "-compact", so "compact-model" stays a chat model.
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

namespace vorn::models {
namespace {

// Three views of one id: the native OpenAI test, its chat form (native and chat, so gpt-image-1
// fails it) and the vendor label, which trims where the native test does not, and for some ids,
// such as o1-mini and chatgpt-4o-latest, gives "GPT" without the native test passing.
TEST(ModelVocabulary, OpenAiModelsAndVendorLabels) {
    struct Case {
        const char* id;
        bool openai;
        bool openai_chat;
        const char* vendor;
    } cases[] = {
        {"gpt-5", true, true, "GPT"},
        {" gpt-5", false, false, "GPT"},  // the OpenAI test does not trim; the label does
        {"GPT-5.1-CODEX", true, true, "GPT"},
        {"codex-mini-latest", true, true, "GPT"},
        {"o3", true, true, "GPT"},
        {"o4-mini", true, true, "GPT"},
        {"o1-mini", false, false, "GPT"},  // labelled GPT but not native
        {"chatgpt-4o-latest", false, false, "GPT"},
        {"gpt4", false, false, "其他"},
        {"gpt-image-1", true, false, "GPT"},
        {"Claude-Opus-4-1", false, false, "Claude"},
        {"glm-4.6", false, false, "GLM"},
        {"glmx-1", false, false, "其他"},  // the whole run of letters must match
        {"qwen3-max", false, false, "通义千问"},
        {"qwq-32b", false, false, "通义千问"},
        {"grok-4", false, false, "Grok"},
        {"kimi-k2", false, false, "Kimi"},
        {"moonshot-v1-8k", false, false, "Kimi"},
        {"abab6.5s-chat", false, false, "MiniMax"},
        {"MiniMax-M2", false, false, "MiniMax"},
        {"doubao-seed-1.6", false, false, "豆包"},
        {"seed-oss-36b", false, false, "豆包"},
        {"gemma-3-27b", false, false, "Gemini"},
        {"gemini-2.5-pro", false, false, "Gemini"},
        {"ernie-4.5", false, false, "文心"},
        {"hunyuan-t1", false, false, "混元"},
        {"deepseek-chat", false, false, "DeepSeek"},
        {"mistral-large", false, false, "其他"},
        {"", false, false, "其他"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_openai_model(c.id), c.openai) << c.id;
        EXPECT_EQ(is_openai_chat_model(c.id), c.openai_chat) << c.id;
        EXPECT_EQ(model_vendor_name(c.id), c.vendor) << c.id;
    }
}

// The version packs major times 1000 plus minor: "gpt-5.1" gives 5*1000+1 = 5001,
// "claude-3-5-sonnet" gives 3005. Family ranks run 0 for OpenAI ids up to 5 for the rest, and tier
// is 1 for mini or flash, 2 by default, 3 for opus or max.
TEST(ModelVocabulary, ParsedForms) {
    struct Case {
        const char* id;
        const char* base;
        const char* variant;
        std::uint32_t version;
        bool has_suffix;
        int family_rank;
        int tier_rank;
    } cases[] = {
        {"gpt-5", "gpt", "", 5000, false, 0, 2},
        {"gpt-5.1-codex-max", "gpt", "max", 5001, true, 0, 3},
        {"gpt-4o-mini-2024-07-18", "gpt", "mini", 4000, true, 0, 1},
        {"o4-mini", "o", "mini", 4000, false, 0, 1},
        {"chatgpt-4o-latest", "chatgpt", "", 4000, true, 0, 2},
        {"claude-3-5-sonnet", "claude", "sonnet", 3005, false, 1, 2},
        {"claude-sonnet-4-5-thinking", "claude", "sonnet", 4005, true, 1, 2},
        {"claude-opus-4-1", "claude", "opus", 4001, false, 1, 3},
        {"gemini-2.5-flash-lite", "gemini", "flash", 2005, true, 2, 1},
        {"deepseek-chat", "deepseek", "chat", 0, false, 4, 2},
        {"qwen2.5-72b-instruct", "qwen", "72b-instruct", 2005, false, 5, 2},
        {"moonshot-kimi-k2", "moonshot", "kimi", 2000, false, 5, 2},
        {"doubao-seed-1.6", "doubao", "seed", 1006, false, 5, 2},
        {"grok-4-fast", "grok", "", 4000, true, 3, 2},
        {"gpt-4-314", "gpt", "", 4000, true, 0, 2},  // a three-digit token is no minor
        {"vendor/model:v12.34567.1", "vendor", "model", 12999, false, 5, 2},  // minor capped at 999
        {"x-99999999.2", "x", "", 9999002, false, 5, 2},                        // major capped at 9999
        {"m-v99999999999.5-k2", "m", "v99999999999.5", 2000, false, 5, 2},  // too large: the walk goes on
        {"", "", "", 0, false, 5, 2},
    };
    for (const auto& c : cases) {
        const ParsedModelId p = parse_model_id(c.id, false);
        EXPECT_EQ(p.base, c.base) << c.id;
        EXPECT_EQ(p.variant, c.variant) << c.id;
        EXPECT_EQ(p.version, c.version) << c.id;
        EXPECT_EQ(p.has_suffix, c.has_suffix) << c.id;
        EXPECT_EQ(p.family_rank, c.family_rank) << c.id;
        EXPECT_EQ(p.tier_rank, c.tier_rank) << c.id;
        // A trailing date token changes nothing.
        EXPECT_EQ(parse_model_id(std::string(c.id) + "-20250929", false), p) << c.id;
        // Claude first swaps the first two families only.
        const int swapped = c.family_rank == 0 ? 1 : c.family_rank == 1 ? 0 : c.family_rank;
        // With Claude first, families 0 and 1 trade places and every other rank stays as it was.
        EXPECT_EQ(parse_model_id(c.id, true).family_rank, swapped) << c.id;
    }
    // The family rank is found after trimming and lowering, so a blank and capitals still give
    // rank 0.
    EXPECT_EQ(parse_model_id(" GPT-5", false).family_rank, 0);
}

TEST(ModelVocabulary, TokensAndVersionPairs) {
    EXPECT_TRUE(has_model_token("claude-sonnet-4.5", "sonnet"));
    EXPECT_TRUE(has_model_token("GPT_5.1_SOL", "sol"));
    EXPECT_FALSE(has_model_token("gpt-5-solar", "sol"));
    EXPECT_FALSE(has_model_token("a--b", ""));  // empty tokens never match
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    // The pair is the first major and minor found; an id with no number gives (0, 0), and a bare
    // major has minor 0.
    EXPECT_EQ(model_version_pair("gpt-5.1-codex"), Pair(5, 1));
    EXPECT_EQ(model_version_pair("o4-mini"), Pair(4, 0));
    EXPECT_EQ(model_version_pair("deepseek-chat"), Pair(0, 0));
    // Empty pieces between dots and numbers too large to keep are skipped, so 7 and then 3 are
    // what remain.
    EXPECT_EQ(model_version_pair("m-..7.99999999999.3"), Pair(7, 3));  // empty and too large pieces skipped
}

TEST(ModelVocabulary, DefaultPicks) {
    using Ids = std::vector<std::string>;
    using Pick = std::optional<std::string>;
    // A "sol" id is chosen even when a newer "terra" id exists; without one the newest id by
    // version wins, and an empty list gives nothing.
    EXPECT_EQ(pick_openai_default_model(Ids{"gpt-5-terra", "gpt-5.1-terra", "gpt-4-sol"}), Pick("gpt-4-sol"));
    EXPECT_EQ(pick_openai_default_model(Ids{"gpt-5-terra", "gpt-5.1-terra"}), Pick("gpt-5.1-terra"));
    EXPECT_EQ(pick_openai_default_model(Ids{"gpt-5", "gpt-4"}), Pick("gpt-5"));
    EXPECT_EQ(pick_openai_default_model(Ids{}), std::nullopt);
    // Equal versions: the later id wins.
    EXPECT_EQ(pick_newest_with_token(Ids{"a-sol-1", "b-sol-1"}, "sol"), Pick("b-sol-1"));

    // A plain sonnet beats its thinking variant and any opus, a dated id ranks below the versioned
    // "4-1", and with no version to compare the first id is kept.
    EXPECT_EQ(pick_claude_default_model(Ids{"claude-sonnet-4-5-thinking", "claude-sonnet-4-5", "claude-opus-4-1"}),
              Pick("claude-sonnet-4-5"));
    EXPECT_EQ(pick_claude_default_model(Ids{"claude-3-7-sonnet", "claude-sonnet-4"}), Pick("claude-sonnet-4"));
    EXPECT_EQ(pick_claude_default_model(Ids{"claude-opus-4-20250514", "claude-opus-4-1"}), Pick("claude-opus-4-1"));
    EXPECT_EQ(pick_claude_default_model(Ids{"claude-x", "claude-y"}), Pick("claude-x"));
    EXPECT_EQ(pick_claude_default_model(Ids{}), std::nullopt);
    EXPECT_EQ(pick_claude_model_by_token(Ids{"claude-haiku-4-5", "claude-3-5-haiku-20241022"}, "haiku"),
              Pick("claude-haiku-4-5"));

    // One id per vendor, in order of each vendor's first appearance; for Claude it is the sonnet,
    // the default pick, not the opus that comes first.
    EXPECT_EQ(list_model_vendors(Ids{"deepseek-chat", "gpt-5", "deepseek-reasoner", "claude-opus-4-1",
                                     "claude-sonnet-4-5", "gpt-5-mini"}),
              (Ids{"deepseek-chat", "gpt-5", "claude-sonnet-4-5"}));
}

TEST(ModelVocabulary, ListWalkers) {
    const std::vector<std::string> ids = {"gpt-image-1", "claude-opus-4-1", "模型-chat", "gpt-5", "claude-\xE2\x80\x8Bx"};
    // Each walker returns the next matching id and moves pos past it; once it returns nothing, pos
    // must have reached the end of the list.
    auto walk = [&](auto next) {
        std::vector<std::string> out;
        std::size_t pos = 0;
        while (auto id = next(ids, pos)) out.push_back(*id);
        EXPECT_EQ(pos, ids.size());
        return out;
    };
    using Ids = std::vector<std::string>;
    // The plain walker drops only gpt-image-1, the non-chat id; the ASCII walker also drops the
    // two ids with non-ASCII bytes.
    EXPECT_EQ(walk(first_chat_model), (Ids{"claude-opus-4-1", "模型-chat", "gpt-5", "claude-\xE2\x80\x8Bx"}));
    EXPECT_EQ(walk(first_ascii_chat_model), (Ids{"claude-opus-4-1", "gpt-5"}));
    EXPECT_EQ(walk(first_claude_chat_model), (Ids{"claude-opus-4-1"}));
    const std::unordered_set<std::string> allowed = {"gpt-5", "GPT-IMAGE-1"};
    EXPECT_EQ(walk([&](const Ids& list, std::size_t& pos) { return first_allowed_model(list, pos, allowed); }),
              (Ids{"gpt-5"}));
    // An empty allowed set filters nothing, so every id comes back, including the non-chat one.
    EXPECT_EQ(walk([](const Ids& list, std::size_t& pos) { return first_allowed_model(list, pos, {}); }), ids);
}

}  // namespace
}  // namespace vorn::models
