// A large upstream body is read only when its parsed form stays within a few
// times its size: one made of many tiny values is turned down before parsing.
#include "bridge/proxy/parse_memory.hpp"
#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"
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

// On the stream road such a body ends the reply with the real cause, not as
// a stream cut short; a large body of long texts is replayed.
TEST(ReplyMemory, StreamRoadNamesATooDenseDocument) {
    constexpr std::size_t kSize = 3 << 20;
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> last_events;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"tiny blocks",
         repeated(R"({"type":"message","content":[)", R"({"type":"text","text":"ok"})", "]}", kSize),
         {"response.created", "response.in_progress", "response.failed"},
         R"("error":{"message":"Upstream JSON fallback document would take more than 3 times its size in memory once parsed","type":"stream_error"})"},
        {"one long text",
         R"({"type":"message","stop_reason":"end_turn","content":[{"type":"text","text":")" + std::string(kSize, 'a') + R"("}]})",
         {"response.output_item.done", "response.completed"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnthropicStreamConverter converter{ToolRegistry()};
        Frames frames;
        for (std::size_t at = 0; at < c.body.size(); at += 64 * 1024)
            converter.feed(std::string_view(c.body).substr(at, 64 * 1024), frames);
        EXPECT_TRUE(frames.empty());
        frames = converter.finish();
        ASSERT_GE(frames.size(), c.last_events.size());
        for (std::size_t i = 0; i < c.last_events.size(); ++i) {
            const auto& frame = frames[frames.size() - c.last_events.size() + i];
            EXPECT_EQ(frame.rfind("event: " + c.last_events[i] + "\n", 0), 0u) << frame.substr(0, 80);
        }
        if (!c.error.empty()) {
            EXPECT_NE(frames.back().find(c.error), std::string::npos) << frames.back();
        }
    }
}

}  // namespace
}  // namespace vorn::bridge
