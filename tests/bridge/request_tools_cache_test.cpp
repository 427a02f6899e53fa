// A repeated tools array is converted once: the upstream body, the registry
// and the reported names are the same whether the converted tools come from
// the cache or not.
#include "bridge/proxy/providers/upstream_request.hpp"
#include "request_pipeline.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;

// Reads the recorded request fixture from the VORN_TEST_DATA directory, in binary mode so its
// bytes reach the parser unchanged.
std::string codex_fixture() {
    std::ifstream in(std::string(VORN_TEST_DATA) + "/codex-cli-responses-request.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reference body built by convert_for_upstream with no cache, as compact text. A conversion error
// records a failure and yields an empty string.
std::string uncached_body(const std::string& request) {
    auto converted = testing::convert_for_upstream(parse_or_die(request));
    EXPECT_TRUE(converted) << converted.error().display();
    return converted ? json::write_compact(*converted) : std::string();
}

// Each request is built three times against one fresh cache. Every build must match the uncached
// body byte for byte, along with the uncached build's names and registry. cached says whether the
// tools end up stored.
TEST(ConvertedToolsCache, RepeatedToolsGiveTheSameUpstreamBytes) {
    const std::string tools =
        R"("tools":[{"type":"function","name":"f","parameters":{"anyOf":[{"type":"object","properties":{"a":{}}},{"type":"object","properties":{"b":{}}}]}},)"
        R"({"type":"custom","name":"patch"},{"type":"namespace","name":"mcp","tools":[{"type":"function","name":"g"}]},{"type":"tool_search"}])";
    struct Case {
        const char* name;
        std::string request;
        bool cached;
    };
    // Only the compaction turn and the request announcing tools in its input are expected to leave
    // the cache empty. The other four, including the forced choice and spent markers, store one
    // entry.
    const std::vector<Case> cases = {
        {"codex first turn", codex_fixture(), true},
        {"plain", R"({"model":"claude-sonnet-4-6","input":"hi",)" + tools + "}", true},
        // The forced choice removes "output_config", which moves "tools" into its place.
        {"forced choice", R"({"model":"claude-opus-5","input":"x","reasoning":{"effort":"high"},"temperature":0.2,)" +
                              tools + R"(,"tool_choice":"required"})",
         true},
        // Markers already used up elsewhere: the last tool stays unmarked.
        {"markers spent",
         R"({"model":"claude-sonnet-4-6","instructions":"s","input":[)"
         R"({"role":"user","content":[{"type":"input_text","text":"a","cache_control":{"type":"ephemeral"}}]},)"
         R"({"role":"assistant","content":[{"type":"output_text","text":"b","cache_control":{"type":"ephemeral"}}]},)"
         R"({"role":"user","content":[{"type":"input_text","text":"c","cache_control":{"type":"ephemeral"}}]},)"
         R"({"role":"assistant","content":[{"type":"output_text","text":"d","cache_control":{"type":"ephemeral"}}]}],)" +
             tools + "}",
         true},
        {"compaction turn", R"({"model":"claude-sonnet-4-6","input":[{"type":"compaction_trigger"}],)" + tools + "}", false},
        // Tools announced inside the input join the registry: converted in full.
        {"input tools",
         R"({"model":"claude-sonnet-4-6","input":[{"role":"user","content":"hi"},{"type":"additional_tools","tools":[{"type":"function","name":"h"}]}],)" +
             tools + "}",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = uncached_body(c.request);
        // The same build with a null cache supplies the reference names, rebuilt schemas and
        // registry. Like every call here, it is passed the request's length in bytes.
        auto plain = build_upstream_request(parse_or_die(c.request), c.request.size(), nullptr);
        ASSERT_TRUE(plain);
        ConvertedToolsCache cache;
        // Turn 0 meets an empty cache. Later turns may reuse what it stored and must give the same
        // bytes.
        for (int turn = 0; turn < 3; ++turn) {
            auto built = build_upstream_request(parse_or_die(c.request), c.request.size(), &cache);
            ASSERT_TRUE(built) << built.error().display();
            EXPECT_EQ(built->body, expected) << "turn " << turn;
            EXPECT_EQ(built->tool_names, plain->tool_names);
            EXPECT_EQ(built->rebuilt_schemas, plain->rebuilt_schemas);
            EXPECT_EQ(built->registry.tools_by_upstream_name, plain->registry.tools_by_upstream_name);
            EXPECT_EQ(built->registry.alias_table, plain->registry.alias_table);
            EXPECT_EQ(built->registry.compaction_requested, plain->registry.compaction_requested);
        }
        // Three identical turns add no more than one entry.
        EXPECT_EQ(cache.size(), c.cached ? 1u : 0u);
    }
}

// Five tool arrays that differ only in member order, 1 against 1.0, or -0.0 against 0.0 each need
// their own entry. A second round must still give each its own uncached body.
TEST(ConvertedToolsCache, KeyedByTheExactTools) {
    // Each differs from the first in a way the upstream text shows: member
    // order, number kind, a negative zero.
    const std::vector<std::string> variants = {
        R"([{"type":"function","name":"f","description":"d","parameters":{"type":"object","properties":{"n":{"default":1}}}}])",
        R"([{"type":"function","description":"d","name":"f","parameters":{"type":"object","properties":{"n":{"default":1}}}}])",
        R"([{"type":"function","name":"f","description":"d","parameters":{"type":"object","properties":{"n":{"default":1.0}}}}])",
        R"([{"type":"function","name":"f","description":"d","parameters":{"type":"object","properties":{"n":{"default":-0.0}}}}])",
        R"([{"type":"function","name":"f","description":"d","parameters":{"type":"object","properties":{"n":{"default":0.0}}}}])",
    };
    ConvertedToolsCache cache;
    for (int round = 0; round < 2; ++round) {
        for (const auto& tools : variants) {
            const std::string request = R"({"model":"claude-sonnet-4-6","input":"x","tools":)" + tools + "}";
            auto built = build_upstream_request(parse_or_die(request), request.size(), &cache);
            ASSERT_TRUE(built);
            EXPECT_EQ(built->body, uncached_body(request)) << tools;
        }
    }
    // Five entries after ten builds: each variant stored once.
    EXPECT_EQ(cache.size(), variants.size());
    // same_json is true only when i == j, so it tells apart member order, 1 from 1.0, and -0.0
    // from 0.0.
    for (std::size_t i = 0; i < variants.size(); ++i)
        for (std::size_t j = 0; j < variants.size(); ++j)
            EXPECT_EQ(same_json(parse_or_die(variants[i]), parse_or_die(variants[j])), i == j) << i << " " << j;
}

TEST(ConvertedToolsCache, BoundedInEntriesAndBytes) {
    // One function tool per request, named f<n>, with a description of the given length, so each n
    // gives a distinct tools array.
    auto request = [](int n, std::size_t description) {
        return R"({"model":"claude-sonnet-4-6","input":"x","tools":[{"type":"function","name":"f)" + std::to_string(n) +
               R"(","description":")" + std::string(description, 'd') + R"("}]})";
    };
    // Cache made with the limits 3 and 64 KiB; five small distinct requests then leave exactly
    // three entries.
    ConvertedToolsCache cache(3, 64 * 1024);
    for (int n = 0; n < 5; ++n) {
        auto text = request(n, 10);
        ASSERT_TRUE(build_upstream_request(parse_or_die(text), text.size(), &cache));
    }
    EXPECT_EQ(cache.size(), 3u);
    // Three entries of about 20 KiB each leave room for no more than three...
    for (int n = 10; n < 13; ++n) {
        auto text = request(n, 5000);
        ASSERT_TRUE(build_upstream_request(parse_or_die(text), text.size(), &cache));
    }
    EXPECT_EQ(cache.size(), 3u);
    // ...and one larger than the whole bound is not kept at all.
    auto huge = request(20, 100 * 1024);
    auto built = build_upstream_request(parse_or_die(huge), huge.size(), &cache);
    ASSERT_TRUE(built);
    // A tools array too large to keep is still converted to the uncached body, and a repeat gives
    // the same bytes.
    EXPECT_EQ(built->body, uncached_body(huge));
    auto again = build_upstream_request(parse_or_die(huge), huge.size(), &cache);
    EXPECT_EQ(again->body, built->body);
    // The huge array never brings the count above three.
    EXPECT_LE(cache.size(), 3u);
}

}  // namespace
}  // namespace vorn::bridge
