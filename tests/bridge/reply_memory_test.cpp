// A large upstream body is read only when its parsed form stays within a few
// times its size: one made of many tiny values is turned down before parsing.
#include "bridge/proxy/parse_memory.hpp"
#include "bridge/proxy/providers/whole_reply.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

std::string repeated(std::string_view head, std::string_view element, std::string_view tail, std::size_t size) {
    std::string out(head);
    while (out.size() + element.size() + tail.size() < size) {
        out += element;
        out += ',';
    }
    out.pop_back();
    out += tail;
    return out;
}

TEST(ReplyMemory, DenseLargeDocumentsAreTurnedDownOthersParse) {
    constexpr std::size_t kSize = 3 << 20;
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    const std::vector<Case> cases = {
        {"numbers", repeated("[", "0", "]", kSize), false},
        {"tiny blocks", repeated(R"({"type":"message","content":[)", R"({"type":"text","text":"ok"})", "]}", kSize), false},
        {"one long text",
         R"({"type":"message","content":[{"type":"text","text":")" + std::string(kSize, 'a') + R"("}]})", true},
        {"long texts in blocks",
         repeated(R"({"type":"message","content":[)", R"({"type":"text","text":")" + std::string(2000, 'b') + "\"}",
                  "]}", kSize),
         true},
        // Small documents are not estimated at all.
        {"small dense", repeated("[", "0", "]", 64 * 1024), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_reply_body(c.text);
        EXPECT_EQ(parsed.parsed.has_value(), c.parses) << parsed.error;
    }
}

TEST(ReplyMemory, EstimateCoversTheParsedFormAndRejectsNonJson) {
    auto text = repeated("[", "123", "]", 1 << 20);
    auto estimate = estimate_parse_memory(text, 64);
    ASSERT_TRUE(estimate.has_value());
    // Each element is at least a 16-byte value once parsed.
    EXPECT_GE(*estimate, (text.size() / 4) * 16);
    EXPECT_FALSE(estimate_parse_memory("{\"a\":", 64).has_value());
    EXPECT_FALSE(estimate_parse_memory("[1] [2]", 64).has_value());
}

}  // namespace
}  // namespace vorn::bridge
