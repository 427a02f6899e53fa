// Whole requests converted to the exact upstream bytes. The expected files
// were written by hand from the conversion rules.
#include "request_pipeline.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vorn::bridge {
namespace {

// The file is read in binary so the comparison covers exact bytes. A missing file fails through
// EXPECT but still returns an empty string, so the byte check then fails too.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class GoldenRequest : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenRequest, ConvertsToExactUpstreamBytes) {
    const std::string base = std::string(VORN_TEST_DATA) + "/bridge-request/" + GetParam();
    // Each name maps to NAME.request.json as input and NAME.upstream.json as the expected compact
    // output. Trailing newlines are stripped from the expected text before comparing.
    std::string expected = read_file(base + ".upstream.json");
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();

    auto converted = testing::convert_for_upstream(testing::parse_or_die(read_file(base + ".request.json")));
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(json::write_compact(*converted), expected);
}

// The name generator reuses the file stem, so each case reports under its own name.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenRequest,
                         ::testing::Values("no_tools", "forced_choice_budget", "tool_names", "pair_repair",
                                           "reasoning_replay", "compaction_turn", "images_files", "mcp_image_output",
                                           "error_marker", "cache_markers"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorn::bridge
