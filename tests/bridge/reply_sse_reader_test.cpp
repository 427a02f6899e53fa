// The upstream event reader: terminators, UTF-8 across chunk borders, the JSON
// test, and the 64 MiB bound of one event.
#include "bridge/proxy/sse.hpp"
#include "reply_fixtures.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using namespace vorn::bridge::testing;

struct ReadResult {
    std::vector<std::string> events;
    std::string pending;
};

ReadResult read_in_chunks(std::string_view body, const std::vector<std::size_t>& cuts) {
    SseEventReader reader;
    ReadResult r;
    std::size_t at = 0;
    auto push = [&](std::size_t end) {
        EXPECT_FALSE(push_sse_chunk(reader, body.substr(at, end - at)));
        at = end;
        while (auto e = next_sse_event(reader)) r.events.emplace_back(*e);
    };
    for (std::size_t cut : cuts) push(cut);
    push(body.size());
    r.pending = std::string(sse_pending_text(reader));
    return r;
}

TEST(ReplySseReader, EventsAndPendingTextWhateverTheChunking) {
    struct Case {
        std::string body;
        std::vector<std::string> events;
        std::string pending;
    };
    const std::vector<Case> cases = {
        {"data: a\r\ndata: b\r\n\r\n", {"data: a\r\ndata: b"}, ""},  // inner CRs stay, the final one goes
        {"a\n\nb\r\n\nc\n\r\nd\r\n\r\n", {"a", "b", "c", "d"}, ""},
        {"a\n\n\nb\n\n", {"a", "\nb"}, ""},  // the third LF starts the next event
        {"one\n\ntwo", {"one"}, "two"},
        {"a\rb\r\rc\r\r", {}, "a\rb\r\rc\r\r"},  // CR alone never ends anything
        {"x\xE2\x82\xACy\n\n", {"x\xE2\x82\xACy"}, ""},
        {"\xFF\xC0\xAFz\n\n", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"}, ""},  // maximal subparts
        {"ok\n\n\xE2\x82", {"ok"}, ""},  // an unfinished character is never shown
    };
    for (const auto& c : cases) {
        ReadResult whole = read_in_chunks(c.body, {});
        EXPECT_EQ(whole.events, c.events) << ::testing::PrintToString(c.body);
        EXPECT_EQ(whole.pending, c.pending) << ::testing::PrintToString(c.body);
        for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
            ReadResult split = read_in_chunks(c.body, {cut});
            EXPECT_EQ(split.events, c.events) << "cut " << cut << " of " << ::testing::PrintToString(c.body);
            EXPECT_EQ(split.pending, c.pending) << "cut " << cut << " of " << ::testing::PrintToString(c.body);
        }
        std::vector<std::size_t> every(c.body.size());
        for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
        EXPECT_EQ(read_in_chunks(c.body, every).events, c.events) << ::testing::PrintToString(c.body);
    }
}

TEST(ReplySseReader, CutCharacterAddsNothingUntilItCompletes) {
    SseEventReader reader;
    ASSERT_FALSE(push_sse_chunk(reader, "a\xE2\x82"));
    EXPECT_EQ(reader.text, "a");
    ASSERT_FALSE(push_sse_chunk(reader, "\xAC"));
    EXPECT_EQ(reader.text, "a\xE2\x82\xAC");
}

TEST(ReplySseReader, RecognisesJsonBodies) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{\"type\":\"message\"}", true}, {" \r\n\t[1]", true},      {"\xEF\xBB\xBF{", true},
        {"\xEF\xBB\xBF\xC2\xA0 [", true}, {"", false},               {" \n ", false},
        {"event: x\n", false},            {"data: {\"a\":1}", false}, {"\xE2\x80\x8B{", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_json(text), expected) << text;
}

// The bound counts an event's bytes with its terminator; bodies are built at
// run time and fed in 1 MiB chunks.
std::string delta_event_of_size(std::size_t total) {
    std::string head = R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
    std::string tail = "\"}}\n\n";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

Frames feed_in_megabytes(AnthropicStreamConverter& converter, const std::string& body) {
    Frames frames;
    for (std::size_t at = 0; at < body.size() && !converter.done(); at += 1 << 20)
        converter.feed(std::string_view(body).substr(at, 1 << 20), frames);
    for (auto& f : converter.finish()) frames.push_back(std::move(f));
    return frames;
}

TEST(ReplySseReader, SixtyFourMebibyteBound) {
    const std::string start = read_file(sse_data_path("cut_mid_text.sse"));  // message_start, a text block, text
    const std::string stop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    for (std::size_t size : {kDefaultMaxSseEventSize, kDefaultMaxSseEventSize + 1}) {
        AnthropicStreamConverter converter{ToolRegistry{}};
        Frames frames = feed_in_megabytes(converter, start + delta_event_of_size(size) + stop);
        ASSERT_FALSE(frames.empty());
        if (size == kDefaultMaxSseEventSize) {
            EXPECT_TRUE(frames.back().starts_with("event: response.completed\n"));
            EXPECT_GT(frames[frames.size() - 5].size(), size);  // the whole text in one delta frame
        } else {
            // Ends at once: the open text block is not closed, message_stop is not read.
            EXPECT_TRUE(frames.back().starts_with("event: response.failed\n"));
            EXPECT_NE(frames.back().find(R"("error":{"message":"Upstream SSE event exceeds 67108864 bytes","type":"stream_error"})"),
                      std::string::npos);
            EXPECT_TRUE(frames[frames.size() - 2].starts_with("event: response.output_text.delta\n"));
        }
    }
}

TEST(ReplySseReader, JsonBodyBound) {
    // Blank lines inside the document cut it into "events" that each stay far
    // below the event bound: the document bound is what holds.
    const std::string head = "\xEF\xBB\xBF{\"type\":\"message\",\"id\":\"msg_big\",\"content\":[]";
    for (std::size_t size : {kDefaultMaxSseEventSize, kDefaultMaxSseEventSize + 1}) {
        std::string body = head + std::string(size - head.size() - 1, '\n') + "}";
        AnthropicStreamConverter converter{ToolRegistry{}};
        std::string all = join(feed_in_megabytes(converter, body));
        if (size == kDefaultMaxSseEventSize) {
            EXPECT_NE(all.find("\"id\":\"resp_msg_big\""), std::string::npos);
            EXPECT_NE(all.find("event: response.completed\n"), std::string::npos);
        } else {
            EXPECT_NE(all.find("Upstream JSON fallback document exceeds 67108864 bytes"), std::string::npos);
            EXPECT_EQ(all.find("event: response.completed\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vorn::bridge
