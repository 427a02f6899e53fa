/*
 * Tests two functions, each with a table of cases whose failure message shows the input.
 * usable_baseline_value decides whether a recorded piece of TOML source may be written back as a
 * key's value. restore_official_text takes text the service manages and removes its provider
 * setup, putting back recorded values from a CodexBaseline where there are some. The cases show
 * which keys are removed, which are restored, the order they come out in, and what happens with
 * inline provider tables, the desktop locale and text that does not parse.
 */
#include "codex_config/official_config.hpp"

#include <gtest/gtest.h>

namespace vorn::codex_config {
namespace {

// Only a single complete TOML value passes: a trailing comment is cut off ("'lit' # note" gives
// "'lit'"), and a multi-line array is kept whole. Any further key, table header or array-of-tables
// header after the value gives nullopt, as do an unterminated string, empty text and a bare word.
TEST(UsableBaselineValue, OnlyExactlyOneValue) {
    struct Case {
        std::string recorded;
        std::optional<std::string> usable;
    };
    const std::vector<Case> cases = {
        {R"("o3")", R"("o3")"},
        {"'lit' # note", "'lit'"},
        {"[1, 2,\n 3]", "[1, 2,\n 3]"},
        {"{ a = 1 }", "{ a = 1 }"},
        {"0.5", "0.5"},
        {"\"o3\"\nevil = 1", std::nullopt},
        {"\"o3\"\n[evil]\nx = 1", std::nullopt},
        {"\"o3\"\n[[evil]]", std::nullopt},
        {"{ a = 1 }\n[v.b]", std::nullopt},
        {"\"unterminated", std::nullopt},
        {"", std::nullopt},
        {"o3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usable_baseline_value(c.recorded), c.usable) << c.recorded;
}

// Builds a schema-1 record; a nullopt value stands for a key that had no value when the record was
// made.
CodexBaseline baseline(std::vector<std::pair<std::string, std::optional<std::string>>> root) {
    return CodexBaseline{1, std::move(root)};
}

TEST(RestoreOfficialText, PutsBackOrRemovesTheTakenOverKeys) {
    // The service's provider, model keys and catalog key sit beside the user's own profile, login
    // method and a second provider table, which every case below must keep.
    const std::string managed = R"(model_provider = "vorn"
model = "gpt-5"
review_model = "gpt-5"
model_reasoning_effort = "high"
model_catalog_json = "/c/vorn-model-catalog.json"
profile = "mine"
forced_login_method = "api"

[model_providers.vorn]
name = "Vorn"
base_url = "https://x/v1"
experimental_bearer_token = "sk-1"

[model_providers.other]
name = "Other"
)";
    struct Case {
        std::string name;
        std::optional<CodexBaseline> baseline;
        std::string expected;
    };
    // With no record all taken keys go and profile stays "mine". Restored keys come out in the
    // managed file's order (model_provider before model), not the record's. review_model recorded
    // as nullopt is removed. A recorded provider of "vorn" is not put back, as a basic or a
    // literal string, while model's triple-quoted value is restored. Recorded values that fail
    // usable_baseline_value are skipped: model is removed and profile keeps its managed value.
    const std::vector<Case> cases = {
        {"no baseline", std::nullopt,
         "profile = \"mine\"\nforced_login_method = \"api\"\n\n[model_providers.other]\nname = \"Other\"\n"},
        {"earlier values",
         baseline({{"model", "\"o3\""}, {"model_provider", "\"openai\""}, {"profile", "\"work\""},
                   {"review_model", std::nullopt}}),
         "model_provider = \"openai\"\nmodel = \"o3\"\nprofile = \"work\"\nforced_login_method = \"api\"\n\n"
         "[model_providers.other]\nname = \"Other\"\n"},
        {"the service's own provider", baseline({{"model_provider", "\"vorn\""}, {"model", "\"\"\"vorn\"\"\""}}),
         "model = \"\"\"vorn\"\"\"\nprofile = \"mine\"\nforced_login_method = \"api\"\n\n"
         "[model_providers.other]\nname = \"Other\"\n"},
        {"literal service provider", baseline({{"model_provider", "'vorn'"}}),
         "profile = \"mine\"\nforced_login_method = \"api\"\n\n[model_providers.other]\nname = \"Other\"\n"},
        {"injected text", baseline({{"model", "\"o3\"\n[evil]\nx = 1"}, {"profile", "\"p\"\nevil = true"}}),
         "profile = \"mine\"\nforced_login_method = \"api\"\n\n[model_providers.other]\nname = \"Other\"\n"},
    };
    for (const auto& c : cases) {
        auto text = restore_official_text(managed, c.baseline);
        // gtest builds the streamed message only when the assertion fails, so error() is reached
        // only when text holds no value.
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.expected) << c.name;
    }
}

TEST(RestoreOfficialText, ProvidersLocaleAndEmptiness) {
    struct Case {
        std::string text;
        std::optional<CodexBaseline> baseline;
        std::string expected;
    };
    // A model_providers inline table loses only its vorn entry, and the whole key goes when that
    // was the only one. A recorded locale replaces the current value and keeps the trailing
    // comment. Without a record the locale is left. A desktop key that is not a table is left
    // alone, and empty text gets a new desktop table.
    const std::vector<Case> cases = {
        // Nothing else left: an empty file, not white space.
        {"model_provider = \"vorn\"\n\n[model_providers.vorn]\nbase_url = \"u\"\n", std::nullopt, ""},
        {"model_providers = { vorn = { base_url = \"u\" }, other = { base_url = \"o\" } }\n", std::nullopt,
         "model_providers = { other = { base_url = \"o\" } }\n"},
        {"model_providers = { vorn = { base_url = \"u\" } }\n", std::nullopt, ""},
        // The locale is set only with a usable value, inside an existing desktop table.
        {"[desktop]\nlocaleOverride = \"zh-CN\" # ui\n", baseline({{"desktop.localeOverride", "\"en-US\""}}),
         "[desktop]\nlocaleOverride = \"en-US\" # ui\n"},
        {"[desktop]\nlocaleOverride = \"zh-CN\"\n", std::nullopt, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"desktop = 3\n", baseline({{"desktop.localeOverride", "\"en-US\""}}), "desktop = 3\n"},
        {"", baseline({{"desktop.localeOverride", "\"en-US\""}}), "[desktop]\nlocaleOverride = \"en-US\"\n"},
    };
    for (const auto& c : cases) {
        auto text = restore_official_text(c.text, c.baseline);
        ASSERT_TRUE(text) << c.text << ": " << text.error();
        EXPECT_EQ(*text, c.expected) << c.text;
    }
    // A key with no value cannot be parsed, and that is reported with the code config_invalid
    // rather than as an empty result.
    auto broken = restore_official_text("model = \n", std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, "config_invalid");
}

}  // namespace
}  // namespace vorn::codex_config
