// Stream conversion throughput on a recorded-style upstream body: upstream
// events per second and upstream bytes per second on one core, fed in network
// sized chunks. Also the whole-reply road on the same body.
#include "bridge/proxy/providers/streaming_codex_anthropic.hpp"
#include "bridge/proxy/providers/whole_reply.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vorn::bridge;

// One upstream body: the event-stream text and how many events it holds, which the benchmarks
// report as items.
struct Body {
    std::string text;
    std::size_t events = 0;
};

// Appends one server-sent event as "event: name", "data: json" and a blank line, counting it.
// Every call adds exactly one event.
void add(Body& b, const std::string& name, const std::string& data) {
    b.text += "event: " + name + "\ndata: " + data + "\n\n";
    ++b.events;
}

// What a long Claude turn looks like on the wire: thinking, a long answer in
// small text deltas, a tool call whose arguments arrive in pieces, pings.
Body recorded_stream(int text_deltas) {
    // With 1000 text deltas this adds 1 + 1 + 250 + 1 + 1 + 1 + 1000 + 2 + 1 + 1 + 250 + 1 + 1 + 1
    // = 1512 events. With 20000 it adds 30050.
    Body b;
    add(b, "message_start",
        R"({"type":"message_start","message":{"id":"msg_01XFDUDYJgAACzvnptvVoYEL","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":2479,"cache_creation_input_tokens":0,"cache_read_input_tokens":10342,"output_tokens":3}}})");
    add(b, "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})");
    for (int i = 0; i < text_deltas / 4; ++i)
        add(b, "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"I should look at the file layout first, then"}})");
    add(b, "content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"}})");
    add(b, "content_block_stop", R"({"type":"content_block_stop","index":0})");
    add(b, "content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})");
    for (int i = 0; i < text_deltas; ++i) {
        add(b, "content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"The function reads the \"config\" file and "}})");
        // A ping comes with the first text delta and then every 500th one: 2 pings for 1000 deltas
        // and 40 for 20000.
        if (i % 500 == 0) add(b, "ping", R"({"type": "ping"})");
    }
    add(b, "content_block_stop", R"({"type":"content_block_stop","index":1})");
    add(b, "content_block_start",
        R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_01T1x1fJ34qAmk2tNTrN7Up6","name":"shell","input":{}}})");
    for (int i = 0; i < text_deltas / 4; ++i)
        add(b, "content_block_delta",
            R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"echo line\", "}})");
    add(b, "content_block_stop", R"({"type":"content_block_stop","index":2})");
    add(b, "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":4120}})");
    add(b, "message_stop", R"({"type":"message_stop"})");
    return b;
}

// A typical long turn (about 1,500 upstream events, 4,000 output tokens) and a
// very long one (30,000 events, a 900 KB answer in one block).
const Body& body(int text_deltas) {
    // Both bodies are function-local statics, built together on the first call before any timed
    // loop runs.
    static const Body typical = recorded_stream(1000);
    static const Body very_long = recorded_stream(20000);
    // Any argument other than 1000 selects the very long body.
    return text_deltas == 1000 ? typical : very_long;
}

void BM_StreamConversion(benchmark::State& state) {
    const Body& b = body(static_cast<int>(state.range(0)));
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    std::size_t frames_out = 0;
    for (auto _ : state) {
        // A fresh converter each pass, so no state carries over between iterations; its
        // construction is part of the timed work.
        AnthropicStreamConverter converter{ToolRegistry{}};
        Frames frames;
        std::string_view text(b.text);
        // substr clamps the last piece, so a body that is not a multiple of the chunk size ends
        // with a shorter chunk.
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            // Cleared before each feed, so only what this chunk produced is counted.
            frames.clear();
            converter.feed(text.substr(at, chunk), frames);
            frames_out += frames.size();
            benchmark::DoNotOptimize(frames.data());
        }
        // finish is called after the last chunk, and whatever it returns counts toward the frame
        // total.
        frames_out += converter.finish().size();
    }
    // Items are upstream events, so the report reads as events per second; bytes are the body's
    // length.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.text.size()));
    // The average number of frames produced per full pass over the body.
    state.counters["frames/iter"] = static_cast<double>(frames_out) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StreamConversion)
    ->ArgNames({"deltas", "chunk"})
    ->Args({1000, 1024})
    ->Args({1000, 16 * 1024})
    ->Args({20000, 16 * 1024})
    ->Args({20000, 256 * 1024})
    ->Unit(benchmark::kMicrosecond);

void BM_WholeReply(benchmark::State& state) {
    const Body& b = body(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The whole-reply road collects the full body into one message and then converts it; the
        // dereference takes it that collecting succeeded.
        auto message = collect_anthropic_stream(b.text);
        auto response = anthropic_to_response(*message, ToolRegistry{});
        benchmark::DoNotOptimize(response);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.events));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.text.size()));
}
BENCHMARK(BM_WholeReply)->ArgName("deltas")->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
