// Request-side conversion cost.
//
// BM_CodexRequestFullRoad: the real 43 KB first-turn request of Codex CLI, from
//   body text to upstream body text: parse, build the registry, convert,
//   normalise tool schemas, add cache markers, write compact JSON.
// BM_CodexRequestParse: the parse alone (text to value, and the value freed).
// BM_CodexRequestRepeatedTools: the same road as the bridge runs it, with
//   the converted tools of earlier turns at hand (Codex repeats them).
// BM_CodexRequestConvertOnly: registry, conversion, schemas and markers on an
//   already parsed body (the copy the consuming conversion needs is made
//   outside the timed region).
// BM_PeakMemory90MiB/keep_body:0|1: one 90 MiB request carrying one image, run
//   once each. Peak memory comes from the kernel: writing 5 to
//   /proc/self/clear_refs resets the peak RSS (VmHWM), which is read after the
//   whole road. Reported: (peak RSS - RSS before the body existed) / body size.
//   keep_body:0 releases the body text once parsed (the conversion road needs
//   only the parsed value); keep_body:1 keeps it until the upstream body exists.
#include "bridge/proxy/cache_injector.hpp"
#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/providers/transform_codex_anthropic.hpp"
#include "bridge/proxy/providers/upstream_request.hpp"
#include "bridge/schema/tool_schema.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::bridge {
namespace {

std::string codex_request_text() {
    // The fixture lives with the tests, next to this folder.
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/codex-cli-responses-request.json";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string upstream_body(json::value body) {
    const ToolRegistry registry = build_tool_registry(body);
    auto converted = responses_to_anthropic(std::move(body), registry);
    if (!converted) return {};
    normalize_tool_schemas(*converted);
    inject_cache_breakpoints(*converted);
    return json::write_compact(*converted);
}

void BM_CodexRequestFullRoad(benchmark::State& state) {
    const std::string text = codex_request_text();
    for (auto _ : state) {
        auto parsed = parse_bounded(text);
        std::string out = upstream_body(std::move(*parsed.parsed));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodexRequestFullRoad)->Unit(benchmark::kMicrosecond);

void BM_CodexRequestParse(benchmark::State& state) {
    const std::string text = codex_request_text();
    for (auto _ : state) {
        auto parsed = json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodexRequestParse)->Unit(benchmark::kMicrosecond);

void BM_CodexRequestRepeatedTools(benchmark::State& state) {
    const std::string text = codex_request_text();
    ConvertedToolsCache cache;
    for (auto _ : state) {
        auto parsed = parse_bounded(text);
        auto built = build_upstream_request(std::move(*parsed.parsed), text.size(), &cache);
        benchmark::DoNotOptimize(built);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodexRequestRepeatedTools)->Unit(benchmark::kMicrosecond);

void BM_CodexRequestConvertOnly(benchmark::State& state) {
    const json::value request = *parse_bounded(codex_request_text()).parsed;
    for (auto _ : state) {
        state.PauseTiming();
        json::value copy = request;
        state.ResumeTiming();
        const ToolRegistry registry = build_tool_registry(copy);
        auto converted = responses_to_anthropic(std::move(copy), registry);
        normalize_tool_schemas(*converted);
        inject_cache_breakpoints(*converted);
        benchmark::DoNotOptimize(converted);
    }
}
BENCHMARK(BM_CodexRequestConvertOnly)->Unit(benchmark::kMicrosecond);

std::size_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
    return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string huge_image_request(std::size_t body_bytes) {
    const std::string head =
        R"({"model":"claude-sonnet-4-6","stream":true,"input":[{"role":"user","content":[{"type":"input_text","text":"What is in this picture?"},{"type":"input_image","image_url":"data:image/png;base64,)";
    const std::string tail = R"("}]}]})";
    std::string body;
    body.reserve(body_bytes);
    body += head;
    body.append(body_bytes - head.size() - tail.size(), 'A');
    body += tail;
    return body;
}

void BM_PeakMemory90MiB(benchmark::State& state) {
    const bool keep_body = state.range(0) != 0;
    const std::size_t body_bytes = 90u << 20;
    for (auto _ : state) {
        const std::size_t before_kib = status_kib("VmRSS:");
        std::string body = huge_image_request(body_bytes);
        reset_peak_rss();
        auto parsed = parse_bounded(body);
        if (!keep_body) std::string().swap(body);
        std::string out = upstream_body(std::move(*parsed.parsed));
        parsed.parsed.reset();
        benchmark::DoNotOptimize(out);
        const std::size_t peak_kib = status_kib("VmHWM:");
        state.counters["body_MiB"] = static_cast<double>(body_bytes) / (1 << 20);
        state.counters["upstream_MiB"] = static_cast<double>(out.size()) / (1 << 20);
        state.counters["peak_over_body"] =
            static_cast<double>(peak_kib - before_kib) * 1024.0 / static_cast<double>(body_bytes);
    }
}
BENCHMARK(BM_PeakMemory90MiB)->ArgName("keep_body")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bridge

BENCHMARK_MAIN();
