#include "models/model_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::models {
namespace {

using Ids = std::vector<std::string>;

Ids sorted(const Ids& ids, std::vector<std::uint64_t> keys = {}) { return sort_model_ids(ids, false, keys); }

Ids entry_ids(const std::vector<ModelEntry>& list) {
    Ids out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

const PriceLookup kNoPrices = [](std::string_view) { return std::optional<double>(); };

TEST(ModelPriceKey, DearFirstUnpricedLast) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::optional<double> price;
        std::uint64_t key;
    } cases[] = {
        {std::nullopt, kMax},
        {-1.0, kMax},
        {std::nan(""), kMax},
        {std::numeric_limits<double>::infinity(), kMax},
        {0.0, kMax - 1},
        {-0.0, kMax - 1},
        {2.5, kMax - 1 - 2'500'000},
        {1e-7, kMax - 1},  // truncated
        {1e12, kMax - 1 - 1'000'000'000'000'000},  // capped at 10^15
        {1e300, kMax - 1 - 1'000'000'000'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_price_key(c.price), c.key) << (c.price ? std::to_string(*c.price) : "none");
}

TEST(ModelOrder, OpenAiGenerationsTiersAndSuffixes) {
    const Ids want = {"gpt-5.1-codex-max", "gpt-5.1", "gpt-5.1-codex", "gpt-5-mini", "gpt-5.1-codex-mini",
                      "gpt-5", "gpt-4o", "o4-mini", "o3"};
    // The same order from several input orders; only gpt-5.1 and gpt-5.1-codex keep their input order.
    const Ids inputs[] = {
        {"gpt-5.1-codex-max", "gpt-5.1", "gpt-5.1-codex", "gpt-5-mini", "gpt-5.1-codex-mini", "gpt-5", "gpt-4o",
         "o4-mini", "o3"},
        {"o3", "o4-mini", "gpt-4o", "gpt-5", "gpt-5.1-codex-mini", "gpt-5-mini", "gpt-5.1", "gpt-5.1-codex",
         "gpt-5.1-codex-max"},
        {"gpt-5", "gpt-5.1", "o3", "gpt-5.1-codex-mini", "gpt-5.1-codex", "gpt-4o", "gpt-5-mini",
         "gpt-5.1-codex-max", "o4-mini"},
    };
    for (const auto& input : inputs) EXPECT_EQ(sorted(input), want);
    EXPECT_EQ(sorted({"gpt-5.1-codex", "gpt-5.1"}), (Ids{"gpt-5.1-codex", "gpt-5.1"}));
    // A line of suffixed models only: its newest suffixed model leads.
    EXPECT_EQ(sorted({"gpt-5-codex-max", "gpt-5.1-codex-max", "gpt-5"}),
              (Ids{"gpt-5.1-codex-max", "gpt-5", "gpt-5-codex-max"}));
}

TEST(ModelOrder, MixedVendors) {
    // A dozen vendors, with tiers, versions, dates and thinking variants.
    const Ids input = {
        "qwen3-max",       "claude-sonnet-4-5-thinking", "deepseek-chat",   "gemini-2.5-flash",
        "glm-4.6",         "claude-opus-4-1",            "gpt-5.1",         "grok-4",
        "kimi-k2-0905",    "deepseek-v3.2",              "claude-sonnet-4-5", "gemini-2.5-pro",
        "doubao-seed-1.6", "gpt-4o",                     "claude-3-7-sonnet-20250219", "MiniMax-M2",
        "ernie-4.5",       "gpt-5.1-codex-max",          "grok-4-fast",     "hunyuan-t1",
        "glm-4.5-air",     "qwen-plus-latest",           "claude-haiku-4-5-20251001", "gpt-5-mini",
        "o4-mini",         "gemini-1.5-pro",             "mistral-large",   "claude-sonnet-4-20250514",
    };
    const Ids want = {
        // OpenAI family: lead models by tier (codex-max, then gpt-5.1 tier 2, then gpt-5-mini), then by version.
        "gpt-5.1-codex-max", "gpt-5.1", "gpt-5-mini", "gpt-4o", "o4-mini",
        // Claude: the current generation's newest of each line by tier; then older ones newest first.
        "claude-opus-4-1", "claude-sonnet-4-5", "claude-haiku-4-5-20251001", "claude-sonnet-4-5-thinking",
        "claude-sonnet-4-20250514", "claude-3-7-sonnet-20250219",
        // Gemini: generation 2 by tier, then generation 1.
        "gemini-2.5-pro", "gemini-2.5-flash", "gemini-1.5-pro",
        "grok-4", "grok-4-fast",
        // deepseek-chat has no version, so it is no lead model.
        "deepseek-v3.2", "deepseek-chat",
        // Everyone else grouped by letters in byte order.
        "doubao-seed-1.6", "ernie-4.5", "glm-4.6", "glm-4.5-air", "hunyuan-t1", "kimi-k2-0905", "MiniMax-M2",
        "mistral-large", "qwen3-max", "qwen-plus-latest",
    };
    EXPECT_EQ(sorted(input), want);

    // Claude first swaps the first two families.
    const Ids claude_first = sort_model_ids({"gpt-5", "claude-opus-4-1", "gemini-2.5-pro"}, true, {});
    EXPECT_EQ(claude_first, (Ids{"claude-opus-4-1", "gpt-5", "gemini-2.5-pro"}));
}

TEST(ModelOrder, PriceThenPositionBreakTies) {
    const Ids ids = {"m-aa", "m-bb", "m-cc", "m-dd", "m-bb"};
    const std::vector<std::uint64_t> keys = {model_price_key(std::nullopt), model_price_key(1.0),
                                             model_price_key(3.0), model_price_key(std::nullopt),
                                             model_price_key(1.0)};
    EXPECT_EQ(sort_model_ids(ids, false, keys), (Ids{"m-cc", "m-bb", "m-bb", "m-aa", "m-dd"}));
    EXPECT_TRUE(sort_model_ids({}, false, {}).empty());
}

TEST(ModelList, EntriesFlagsAndPicks) {
    const Ids ids = {"claude-sonnet-4-5", "text-embedding-3-small", "gpt-5-sol", "gpt-5.1-sol", "gpt-5-mini",
                     "gpt-5-astra-mini", "gpt-5-terra", "claude-opus-4-1", "deepseek-chat", "o1-mini"};
    const auto list = build_model_list(ids, kNoPrices);
    std::map<std::string, ModelEntry> by_id;
    for (const auto& e : list) by_id[e.id] = e;
    ASSERT_EQ(list.size(), 9u);  // the embedding model is dropped
    EXPECT_FALSE(by_id.count("text-embedding-3-small"));

    EXPECT_EQ(by_id["gpt-5.1-sol"].hint, "性能与价格均衡");
    EXPECT_EQ(by_id["gpt-5-mini"].hint, "更快更省");
    EXPECT_EQ(by_id["gpt-5-astra-mini"].hint, "能力最强，消耗较高");
    EXPECT_EQ(by_id["gpt-5-terra"].hint, "轻量快速，价格更低");
    EXPECT_EQ(by_id["o1-mini"].hint, std::nullopt);  // not an OpenAI model by the native test
    EXPECT_EQ(by_id["claude-sonnet-4-5"].hint, std::nullopt);

    int recommended = 0;
    for (const auto& e : list) recommended += e.recommended;
    EXPECT_EQ(recommended, 1);
    EXPECT_TRUE(by_id["gpt-5.1-sol"].recommended);

    EXPECT_TRUE(by_id["gpt-5-sol"].native);
    EXPECT_FALSE(by_id["o1-mini"].native);
    EXPECT_TRUE(by_id["claude-opus-4-1"].bridge);
    EXPECT_FALSE(by_id["gpt-5-sol"].bridge);
    EXPECT_EQ(by_id["o1-mini"].vendor, "GPT");
    EXPECT_EQ(by_id["deepseek-chat"].vendor, "DeepSeek");

    // One preferred model per vendor: the best sonnet for Claude, though opus sorts first.
    Ids preferred;
    for (const auto& e : list)
        if (e.preferred) preferred.push_back(e.id);
    EXPECT_EQ(preferred, (Ids{"gpt-5.1-sol", "claude-sonnet-4-5", "deepseek-chat"}));
    EXPECT_EQ(list.at(0).id, "gpt-5-astra-mini");  // tier 4 leads
}

TEST(ModelList, WithoutOpenAiTheFirstIsRecommended) {
    const auto list = build_model_list({"glm-4.6", "claude-sonnet-4-5", "claude-opus-4-1"}, kNoPrices);
    ASSERT_EQ(entry_ids(list), (Ids{"claude-opus-4-1", "claude-sonnet-4-5", "glm-4.6"}));
    EXPECT_TRUE(list[0].recommended);
    EXPECT_FALSE(list[0].preferred);  // Claude's own pick is the sonnet
    EXPECT_TRUE(list[1].preferred);
    EXPECT_TRUE(list[2].preferred);
}

TEST(ModelList, EdgeListsAndPrices) {
    EXPECT_TRUE(build_model_list({}, kNoPrices).empty());

    // Only non-chat models: all of them stay, none through the bridge.
    const auto images = build_model_list({"claude-image-1", "gpt-image-1"}, kNoPrices);
    ASSERT_EQ(images.size(), 2u);
    for (const auto& e : images) EXPECT_FALSE(e.bridge) << e.id;

    // Ties on every other key: the dearer first, the unpriced last; an empty lookup prices nothing.
    const std::map<std::string, double> prices = {{"m-cheap", 1}, {"m-dear", 5}};
    const PriceLookup lookup = [&](std::string_view id) -> std::optional<double> {
        auto found = prices.find(std::string(id));
        if (found == prices.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(entry_ids(build_model_list({"m-unpriced", "m-cheap", "m-dear"}, lookup)),
              (Ids{"m-dear", "m-cheap", "m-unpriced"}));
    EXPECT_EQ(entry_ids(build_model_list({"m-unpriced", "m-cheap", "m-dear"}, PriceLookup())),
              (Ids{"m-unpriced", "m-cheap", "m-dear"}));
}

TEST(ModelList, JsonShape) {
    const auto list = build_model_list({"gpt-5-mini", "claude-sonnet-4-5"}, kNoPrices);
    EXPECT_EQ(json::write_compact(model_list_to_json(list)),
              R"([{"id":"gpt-5-mini","hint":"更快更省","recommended":true,"native":true,"bridge":false,)"
              R"("vendor":"GPT","preferred":true},)"
              R"({"id":"claude-sonnet-4-5","hint":null,"recommended":false,"native":false,"bridge":true,)"
              R"("vendor":"Claude","preferred":true}])");
}

}  // namespace
}  // namespace vorn::models
