/*
 * Checks that build_model_catalog turns the model list printed by the tool into a compact catalog.
 * Requested ids that the list already holds keep their entry, move to the front and are renumbered
 * by request position. Requested ids it lacks are either copied from a listed template entry under
 * a new slug and display name, or given a freshly built entry. Every other entry stays but is set
 * to hide. The entries and keys helpers parse the produced text back so tests can compare members
 * in their written order, and write_model_catalog is checked last for id selection, the file's
 * place and keeping an earlier file when the list is unusable.
 */
#include "catalog/model_catalog.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>

namespace vorn::catalog {
namespace {

// A trimmed-down list in the shape Codex prints, members in Codex's order.
const std::string kBuiltin = R"({"models": [
  {"slug": "gpt-5.1-sol", "display_name": "GPT-5.1-Sol", "visibility": "list", "priority": 1, "context_window": 272000,
   "shell_type": "shell_command", "upgrade": {"model": "x"}},
  {"slug": "gpt-5-sol", "display_name": "GPT-5-Sol", "visibility": "list", "priority": 2, "context_window": 200000},
  {"slug": "gpt-5.2-sol", "display_name": "GPT-5.2-Sol", "visibility": "hide", "priority": 3},
  {"slug": "gpt-5-terra", "display_name": "GPT-5-Terra", "visibility": "list", "priority": 4, "ratio": 0.5},
  {"slug": "codex-auto-review", "visibility": "hide", "priority": 9}
]})";

// A parse failure is recorded together with the text, but EXPECT_TRUE does not stop the function,
// so it still goes on to read the models member of whatever came back.
json::array entries(const std::string& catalog) {
    auto parsed = json::parse(catalog);
    EXPECT_TRUE(parsed) << catalog;
    return parsed.parsed->at("models").as_array();
}

// Keeps the object's own member order, so a test can check the layout of a freshly built entry and
// not only its contents.
std::vector<std::string> keys(const json::value& entry) {
    std::vector<std::string> out;
    for (const auto& member : entry.as_object()) out.emplace_back(member.key());
    return out;
}

TEST(ModelCatalog, KnownModelsKeepTheirSettings) {
    // Requested in this order, so gpt-5-sol, which was second in the list with priority 2, must
    // come out first with priority 1, and gpt-5.1-sol goes from 1 to 2.
    auto text = build_model_catalog(kBuiltin, {"gpt-5-sol", "gpt-5.1-sol"});
    ASSERT_TRUE(text.has_value()) << text.error();
    // kBuiltin's values hold no spaces, so any space in the output could only come from
    // pretty-printing.
    EXPECT_EQ(text->find(' '), std::string::npos);  // compact
    const auto got = entries(*text);
    ASSERT_EQ(got.size(), 5u);
    // Both known entries get upgrade replaced by null (gpt-5.1-sol had an object there) and
    // availability_nux added as null, after their other members.
    EXPECT_EQ(json::write_compact(got[0]),
              R"({"slug":"gpt-5-sol","display_name":"GPT-5-Sol","visibility":"list","priority":1,"context_window":200000,)"
              R"("upgrade":null,"availability_nux":null})");
    EXPECT_EQ(json::write_compact(got[1]),
              R"({"slug":"gpt-5.1-sol","display_name":"GPT-5.1-Sol","visibility":"list","priority":2,)"
              R"("context_window":272000,"shell_type":"shell_command","upgrade":null,"availability_nux":null})");
    // The rest follow hidden, their other members untouched.
    EXPECT_EQ(json::write_compact(got[2]),
              R"({"slug":"gpt-5.2-sol","display_name":"GPT-5.2-Sol","visibility":"hide","priority":3})");
    // gpt-5-terra was listed but not requested, so only its visibility changes; ratio and priority
    // stay as they were.
    EXPECT_EQ(json::write_compact(got[3]),
              R"({"slug":"gpt-5-terra","display_name":"GPT-5-Terra","visibility":"hide","priority":4,"ratio":0.5})");
    // An entry without display_name is still kept and hidden.
    EXPECT_EQ(got[4].at("visibility"), "hide");
}

TEST(ModelCatalog, UnknownModels) {
    auto text = build_model_catalog(kBuiltin, {"gpt-5.9-sol", "deepseek-chat", "gemini-2.5-pro", "claude-opus-4-1",
                                               "gpt-6-luna", "gpt-4o-mini-tts"});
    ASSERT_TRUE(text.has_value()) << text.error();
    // gpt-5.9-sol takes gpt-5.1-sol as its template (context_window 272000 and shell_type carried
    // over), not gpt-5-sol, even though gpt-5.2-sol ranks above both and is hidden.
    const auto got = entries(*text);
    // An OpenAI chat model is modelled on the newest listed model of its tier (gpt-5.2-sol is hidden).
    EXPECT_EQ(json::write_compact(got[0]),
              R"({"slug":"gpt-5.9-sol","display_name":"GPT-5.9-Sol","visibility":"list","priority":1,)"
              R"("context_window":272000,"shell_type":"shell_command","upgrade":null,"availability_nux":null})");
    // Other models get a new entry of their own.
    EXPECT_EQ(keys(got[1]), (std::vector<std::string>{
                                "slug", "display_name", "description", "base_instructions", "default_reasoning_level",
                                "supported_reasoning_levels", "shell_type", "visibility", "supported_in_api", "priority",
                                "supports_reasoning_summaries", "default_reasoning_summary", "support_verbosity",
                                "truncation_policy", "supports_parallel_tool_calls", "supports_image_detail_original",
                                "context_window", "max_context_window", "effective_context_window_percent",
                                "experimental_supported_tools", "input_modalities", "supports_search_tool", "upgrade",
                                "availability_nux"}));
    EXPECT_EQ(got[1].at("display_name"), "deepseek-chat");
    // A fresh entry's priority is its position in the request, 2 for the second id, just as for
    // copied entries.
    EXPECT_EQ(got[1].at("priority"), 2);
    EXPECT_EQ(got[1].at("context_window"), 128000);
    // Only the length of the fixed instruction text is pinned, so any edit to that text fails
    // here.
    EXPECT_EQ(got[1].at("base_instructions").as_string().size(), 520u);
    EXPECT_EQ(json::write_compact(got[1].at("supported_reasoning_levels")),
              R"([{"effort":"low","description":"Lighter reasoning, faster responses"},)"
              R"({"effort":"medium","description":"Balanced reasoning"},)"
              R"({"effort":"high","description":"Deeper reasoning for harder tasks"}])");
    EXPECT_EQ(json::write_compact(got[1].at("truncation_policy")), R"({"mode":"bytes","limit":10000})");
    // Fresh entries differ by model: the third requested id gets a 1000000 context window and the
    // fourth a max_context_window of 200000.
    EXPECT_EQ(got[2].at("context_window"), 1000000);
    EXPECT_EQ(got[3].at("max_context_window"), 200000);
    // No listed model of its tier: the first listed model is the template.
    EXPECT_EQ(got[4].at("context_window"), 272000);
    EXPECT_EQ(got[4].at("display_name"), "GPT-6-Luna");
    // Not a chat model: a new entry even though it is OpenAI's.
    EXPECT_EQ(got[5].at("description"), "Vorn");
}

TEST(ModelCatalog, EdgeLists) {
    // An empty request adds nothing and leaves every list entry hidden.
    auto none = build_model_catalog(kBuiltin, {});
    ASSERT_TRUE(none.has_value());
    for (const auto& e : entries(*none)) EXPECT_EQ(e.at("visibility"), "hide");

    // In order: empty text, a top-level array, no models member, an empty models array, models as
    // an object, a non-object element, an empty slug, a numeric slug, and one element lacking slug
    // among good ones; each must give the same unsupported error.
    const char* bad[] = {"", "[]", "{}", R"({"models": []})", R"({"models": {}})", R"({"models": [1]})",
                         R"({"models": [{"slug": ""}]})", R"({"models": [{"slug": 5}]})",
                         R"({"models": [{"slug": "a"}, {"name": "b"}]})"};
    for (const char* text : bad) {
        auto got = build_model_catalog(text, {"gpt-5"});
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(), AppError::make("unsupported", "官方内核导出的模型信息格式和预期不一致。")) << text;
    }
    // Without a listed model the first one is the template.
    auto hidden = build_model_catalog(R"({"models": [{"slug": "a", "visibility": "hide", "x": 1}]})", {"gpt-5"});
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(entries(*hidden)[0].at("x"), 1);
}

TEST(ModelCatalog, DisplayNamesAndTierWords) {
    // gpt is written in capitals and each other word gets a capital first letter; empty words
    // between doubled hyphens survive, a word starting with a digit stays as it is, and é is left
    // unchanged.
    EXPECT_EQ(display_name("gpt-5.2-codex-mini"), "GPT-5.2-Codex-Mini");
    EXPECT_EQ(display_name("GpT--x-1b-é"), "GPT--X-1b-é");
    EXPECT_EQ(display_name_word(""), "");
    // The tier is taken from the last word, so terra wins over sol; solo is no tier word, since
    // the whole word must match.
    EXPECT_EQ(catalog_tier_word("gpt-5-sol-terra"), "terra");
    EXPECT_EQ(catalog_tier_word("gpt-5.1-luna"), "luna");
    EXPECT_EQ(catalog_tier_word("gpt-5-solo"), std::nullopt);
}

TEST(WriteModelCatalog, ChoosesTheModelsAndWritesTheFile) {
    vorn::testing::TempDir dir;
    const auto home = dir / "codex";
    // Without a list from the tool nothing is written and no path comes back.
    EXPECT_EQ(write_model_catalog(home, std::nullopt, {"gpt-5"}, "gpt-5", false), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(home / "vorn-model-catalog.json"));

    const std::vector<std::string> ids = {"claude-sonnet-4-5", "gpt-5-sol", "deepseek-chat", "gpt-image-1"};
    // gpt-image-1 is the chosen model: it is dropped from the ids yet still listed, ahead of the
    // rest, while claude-sonnet-4-5 stays out because the last argument is false.
    auto path = write_model_catalog(home, kBuiltin, ids, "gpt-image-1", false);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (home / "vorn-model-catalog.json").string());
    auto got = entries(vorn::testing::read_file(*path));
    // The chosen model the list dropped comes first; Claude models stay out without the bridge.
    std::vector<std::string> listed;
    for (const auto& e : got)
        if (e.at("visibility") == "list") listed.emplace_back(e.at("slug").as_string());
    EXPECT_EQ(listed, (std::vector<std::string>{"gpt-image-1", "gpt-5-sol", "deepseek-chat"}));

    // With the last argument true the Claude id is listed, after gpt-5-sol, and being the chosen
    // one does not move it ahead.
    path = write_model_catalog(home, kBuiltin, ids, "claude-sonnet-4-5", true);
    got = entries(vorn::testing::read_file(*path));
    EXPECT_EQ(got[0].at("slug"), "gpt-5-sol");
    EXPECT_EQ(got[1].at("slug"), "claude-sonnet-4-5");

    // An unusable list writes nothing and keeps the earlier file.
    const std::string before = vorn::testing::read_file(*path);
    // "[]" fails to build, so the call returns nothing before writing and the file from the call
    // above stays byte for byte.
    EXPECT_EQ(write_model_catalog(home, std::string("[]"), ids, "gpt-5-sol", true), std::nullopt);
    EXPECT_EQ(vorn::testing::read_file(*path), before);
}

}  // namespace
}  // namespace vorn::catalog
