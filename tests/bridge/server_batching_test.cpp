// Upstream events that arrive together (each in an HTTP chunk of its own, as a
// real service sends them) leave the bridge together: one body chunk for all
// of them, not one write per upstream chunk.
#include "server_support.hpp"

#include <gtest/gtest.h>

namespace vorn::testing {
namespace {

std::string delta_event(int i) {
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\"token " +
           std::to_string(i) + "\"}}\n\n";
}

// The raw reply up to its last chunk, and the sizes of its body chunks.
std::vector<std::size_t> body_chunk_sizes(tcp::socket& socket) {
    std::string raw;
    char buf[16384];
    while (raw.find("\r\n0\r\n\r\n") == std::string::npos) {
        beast::error_code ec;
        auto n = socket.read_some(net::buffer(buf), ec);
        raw.append(buf, n);
        if (ec) break;
    }
    std::vector<std::size_t> sizes;
    auto pos = raw.find("\r\n\r\n");
    if (pos == std::string::npos) return sizes;
    pos += 4;
    while (pos < raw.size()) {
        auto line_end = raw.find("\r\n", pos);
        if (line_end == std::string::npos) break;
        auto size = std::stoul(raw.substr(pos, line_end - pos), nullptr, 16);
        if (size == 0) break;
        sizes.push_back(size);
        pos = line_end + 2 + size + 2;
    }
    return sizes;
}

TEST(BridgeBatching, EventsArrivingTogetherLeaveInOneChunkOnBothRoads) {
    std::vector<std::string> events = {
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
        "\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[],"
        "\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n",
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
        "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"};
    for (int i = 0; i < 20; ++i) events.push_back(delta_event(i));
    events.push_back("event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n");
    events.push_back("event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
                     "\"usage\":{\"output_tokens\":5}}\n\n");
    events.push_back("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    FakeUpstream upstream([&](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = events;
        r.one_write = true;
        return r;
    });
    TestBridge bridge(upstream.origin());
    struct Road {
        const char* name;
        std::string request;
    };
    const std::string body = R"({"model":"claude-sonnet-4-6","input":"hi","stream":true})";
    const std::vector<Road> roads = {
        {"conversion", "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer sk-test\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"pass-through", "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        net::io_context io;
        auto socket = connect_to(bridge.port, io);
        net::write(socket, net::buffer(road.request));
        auto sizes = body_chunk_sizes(socket);
        // 25 upstream chunks in one upstream write; at most one split on the
        // way in is allowed for, not one chunk per event.
        ASSERT_FALSE(sizes.empty());
        EXPECT_LE(sizes.size(), 2u);
    }
}

}  // namespace
}  // namespace vorn::testing
