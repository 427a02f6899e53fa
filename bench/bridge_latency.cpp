// The bridge measured side by side against the same fake web service:
//  - added latency of the conversion road for the real 40 KB Codex request,
//    streamed and whole (p50/p99 and time to the first body byte), against
//    posting the converted request to the service directly;
//  - the same as a real client sees it: requests apart (a pause before each)
//    and the bridge a process on CPUs of its own, away from the client and
//    the fake service;
//  - stream conversion throughput through the server, with the service's
//    events in large pieces or one HTTP chunk each (as a real service sends);
//  - the bridge's CPU per event and per request, read from a separate
//    vorn-bridge process;
//  - how long one upstream event takes to leave the bridge as a frame, next to
//    the same event read straight from the fake service;
//  - the bridge process's peak memory for a 90 MiB request (a separate
//    vorn-bridge process, read from /proc: VmHWM minus the resident size
//    before the request);
//  - the system client's road (libcurl, over plain HTTP and over TLS) beside
//    the pooled one, requests apart: added latency and the new upstream
//    connections each request opens.
#include "bridge/mod/server.hpp"
#include "bridge/proxy/cache_injector.hpp"
#include "bridge/proxy/providers/tool_registry.hpp"
#include "bridge/proxy/providers/transform_codex_anthropic.hpp"
#include "bridge/schema/tool_schema.hpp"
#include "fakes/fake_upstream.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/tls_front.hpp"
#include "runtime/runtime.hpp"
#include "service/bridge_state.hpp"
#include "util/json.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using vorn::testing::FakeUpstream;
using vorn::testing::RecordedRequest;
using vorn::testing::ScriptedReply;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sse_event(const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}

std::vector<std::string> text_stream(std::size_t deltas) {
    std::vector<std::string> events;
    events.push_back(sse_event("message_start",
                               R"({"type":"message_start","message":{"id":"msg_b","type":"message","role":"assistant",)"
                               R"("model":"claude-sonnet-4-6","content":[],"stop_reason":null,"usage":{"input_tokens":10,"output_tokens":1}}})"));
    events.push_back(sse_event("content_block_start",
                               R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
    for (std::size_t i = 0; i < deltas; ++i) {
        events.push_back(sse_event("content_block_delta",
                                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"token )" +
                                       std::to_string(i) + R"( of the streamed answer "}})"));
    }
    events.push_back(sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})"));
    events.push_back(sse_event("message_delta",
                               R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":50}})"));
    events.push_back(sse_event("message_stop", R"({"type":"message_stop"})"));
    return events;
}

const std::string kWholeMessage =
    R"({"id":"msg_b","type":"message","role":"assistant","model":"claude-sonnet-4-6",)"
    R"("content":[{"type":"text","text":"Hello there, this is the answer."}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":10,"output_tokens":5}})";

// Batches events into pieces of about `piece` bytes, as a network would.
std::vector<std::string> batch(const std::vector<std::string>& events, std::size_t piece) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& e : events) {
        current += e;
        if (current.size() >= piece) out.push_back(std::move(current)), current.clear();
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// A real service sends each event as its own HTTP chunk, written as it is
// produced; a short answer is 20 events (15 text deltas).
ScriptedReply reply_for(const RecordedRequest& request) {
    ScriptedReply r;
    bool stream = request.body.find("\"stream\":true") != std::string::npos;
    if (stream) {
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = text_stream(15);
    } else {
        r.headers = {{"Content-Type", "application/json"}};
        r.pieces = {kWholeMessage};
        r.chunked = false;
    }
    return r;
}

// This program started as a bridge (BridgeProcess with upstream options):
//   bridge_latency --serve-bridge ORIGIN pooled|system CA-FILE
// serves like vorn-bridge, printing its address, until standard input closes.
constexpr const char* kServeBridge = "--serve-bridge";

int serve_bridge(int argc, char** argv) {
    if (argc < 5) return 2;
    vorn::runtime::Runtime runtime;
    vorn::service::BridgeState state;
    vorn::bridge::BridgeSettings settings;
    settings.origin = argv[2];
    settings.version = "bench";
    settings.ports = {0};
    settings.upstream.curl_for_plain_http = std::string_view(argv[3]) == "system";
    settings.upstream.ca_file = argv[4];
    auto started = vorn::bridge::start_bridge_with(state, runtime, settings, std::nullopt);
    if (!started) {
        std::cerr << started.error().message << "\n";
        return 1;
    }
    std::cout << *started << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::_Exit(0);
}

vorn::runtime::Runtime& bench_runtime() {
    static vorn::runtime::Runtime rt(4, 4);
    return rt;
}

std::uint16_t start_bridge(vorn::service::BridgeState& state, const std::string& origin) {
    vorn::bridge::BridgeSettings settings;
    settings.origin = origin;
    settings.version = "bench";
    settings.ports = {0};
    auto started = vorn::bridge::start_bridge_with(state, bench_runtime(), settings, std::nullopt);
    if (!started) std::abort();
    return state.port.load();
}

// One keep-alive connection that times each exchange.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        socket_.set_option(tcp::no_delay(true));
        buffer_.reserve(64 * 1024);
    }

    struct Timing {
        double total_us;
        double first_byte_us;
        std::size_t bytes;
    };

    // Any status but 200 stops the run, unless `any_status`.
    Timing exchange(const std::string& request_bytes, bool any_status = false) {
        auto t0 = Clock::now();
        net::write(socket_, net::buffer(request_bytes));
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read_header(socket_, buffer_, parser);
        while (parser.get().body().empty() && !parser.is_done()) http::read_some(socket_, buffer_, parser);
        auto t1 = Clock::now();
        if (!parser.is_done()) http::read(socket_, buffer_, parser);
        auto t2 = Clock::now();
        status = parser.get().result_int();
        last_body = parser.get().body().size() < 4096 ? parser.get().body() : std::string();
        if (status != 200 && !any_status) {
            std::fprintf(stderr, "unexpected status %u: %s\n", parser.get().result_int(), parser.get().body().c_str());
            std::abort();
        }
        return {std::chrono::duration<double, std::micro>(t2 - t0).count(),
                std::chrono::duration<double, std::micro>(t1 - t0).count(), parser.get().body().size()};
    }

    unsigned status = 0;     // of the last exchange
    std::string last_body;  // of the last exchange when it was short
    tcp::socket& socket() { return socket_; }
    beast::flat_buffer& buffer() { return buffer_; }

private:
    net::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

std::string post(const std::string& target, const std::string& body, const std::string& extra_headers) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}

struct Fixture {
    FakeUpstream upstream{reply_for};
    vorn::service::BridgeState state;
    std::uint16_t bridge_port;
    std::string codex_request;
    std::string codex_request_whole;
    std::string direct_stream;
    std::string direct_whole;

    Fixture() : bridge_port(start_bridge(state, upstream.origin())) {
        upstream.set_recording(false);
        codex_request = read_file((std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/codex-cli-responses-request.json").string());
        auto parsed = vorn::json::parse(codex_request);
        auto whole = *parsed.parsed;
        whole.as_object()["stream"] = false;
        codex_request_whole = vorn::json::write_compact(whole);
        direct_stream = converted(*parsed.parsed);
        direct_whole = converted(whole);
    }

    static std::string converted(const vorn::json::value& request) {
        auto registry = vorn::bridge::build_tool_registry(request);
        auto out = vorn::bridge::responses_to_anthropic(vorn::json::value(request), registry);
        vorn::bridge::normalize_tool_schemas(*out);
        vorn::bridge::inject_cache_breakpoints(*out);
        return vorn::json::write_compact(*out);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const std::string kAuth = "Authorization: Bearer sk-bench\r\nanthropic-version: 2023-06-01\r\n";

// One way of sending the request, with its timings.
struct Road {
    std::unique_ptr<Client> client;
    std::string bytes;
    std::vector<double> total, first;
};

// Direct, converted and passed-through exchanges take turns on their own
// keep-alive connections, so a passing slowdown of the machine weighs on all
// three alike. "added" is a bridge percentile minus the direct one. Back to
// back and in one process, every thread is still awake: this is the bridge's
// floor, not what a client sees (BM_AfterPause is).
void side_by_side(benchmark::State& state, bool stream) {
    auto& f = fixture();
    const std::string& upstream_body = stream ? f.direct_stream : f.direct_whole;
    Road direct{std::make_unique<Client>(f.upstream.port()), post("/v1/messages", upstream_body, kAuth), {}, {}};
    Road bridge{std::make_unique<Client>(f.bridge_port),
                post("/v1/responses", stream ? f.codex_request : f.codex_request_whole, kAuth), {}, {}};
    // The converted request forwarded untouched: the server's own share.
    Road pass{std::make_unique<Client>(f.bridge_port), post("/v1/messages", upstream_body, kAuth), {}, {}};
    std::array<Road*, 3> roads{&direct, &bridge, &pass};
    for (int i = 0; i < 50; ++i) {  // warm the connections
        for (auto* road : roads) road->client->exchange(road->bytes);
    }
    for (auto _ : state) {
        for (auto* road : roads) {
            auto t = road->client->exchange(road->bytes);
            road->total.push_back(t.total_us);
            road->first.push_back(t.first_byte_us);
        }
        state.SetIterationTime(bridge.total.back() / 1e6);
    }
    auto p = [](const std::vector<double>& v, double q) { return percentile(v, q); };
    state.counters["direct_p50_us"] = p(direct.total, 0.5);
    state.counters["bridge_p50_us"] = p(bridge.total, 0.5);
    state.counters["bridge_p99_us"] = p(bridge.total, 0.99);
    state.counters["added_p50_us"] = p(bridge.total, 0.5) - p(direct.total, 0.5);
    state.counters["added_p99_us"] = p(bridge.total, 0.99) - p(direct.total, 0.99);
    state.counters["direct_ttfb_p50_us"] = p(direct.first, 0.5);
    state.counters["bridge_ttfb_p50_us"] = p(bridge.first, 0.5);
    state.counters["bridge_ttfb_p99_us"] = p(bridge.first, 0.99);
    state.counters["pass_p50_us"] = p(pass.total, 0.5);
    state.counters["pass_p99_us"] = p(pass.total, 0.99);
    state.counters["upstream_connections"] = static_cast<double>(f.upstream.connections());
}

void BM_SideBySide_Stream(benchmark::State& state) { side_by_side(state, true); }
void BM_SideBySide_Whole(benchmark::State& state) { side_by_side(state, false); }

// How the service's body arrives: in network-sized pieces holding many
// events, one chunk per event written one after the other, or one chunk per
// event with all of them already waiting in the socket.
enum class Shape { pieces = 0, chunk_per_event = 1, chunks_together = 2 };

ScriptedReply shaped_reply(const std::vector<std::string>& events, Shape shape) {
    ScriptedReply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.pieces = shape == Shape::pieces ? batch(events, 64 * 1024) : events;
    r.one_write = shape == Shape::chunks_together;
    return r;
}

// A long answer (30,000 text deltas) through the converting server.
void BM_Bridge_StreamThroughput(benchmark::State& state) {
    auto shape = static_cast<Shape>(state.range(0));
    auto events = text_stream(30'000);
    std::size_t upstream_bytes = 0;
    for (const auto& e : events) upstream_bytes += e.size();
    auto reply = shaped_reply(events, shape);
    FakeUpstream upstream([&](const RecordedRequest&) { return reply; });
    upstream.set_recording(false);
    vorn::service::BridgeState bridge;
    auto port = start_bridge(bridge, upstream.origin());
    Client client(port);
    auto request = post("/v1/responses", R"({"model":"claude-sonnet-4-6","input":"go","stream":true})", kAuth);
    for (auto _ : state) {
        auto t = client.exchange(request);
        state.SetIterationTime(t.total_us / 1e6);
    }
    state.counters["upstream_events_per_s"] =
        benchmark::Counter(static_cast<double>(events.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(upstream_bytes) * state.iterations());
}

// Each upstream event is held back until the previous frame has reached the
// client; the time from releasing it to its frame arriving is the forwarding
// delay of one event. The same measured straight from the fake web service
// shows what this machine's wake-ups alone cost.
void frame_forwarding(benchmark::State& state, bool through_bridge) {
    constexpr std::size_t kEvents = 200;
    auto events = text_stream(kEvents);
    std::vector<std::shared_ptr<vorn::testing::Gate>> gates;
    std::mutex gates_mutex;
    FakeUpstream upstream([&](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = events;
        std::lock_guard lock(gates_mutex);
        for (std::size_t i = 0; i < kEvents; ++i) r.gates.emplace_back(2 + i, gates[i]);
        return r;
    });
    upstream.set_recording(false);
    vorn::service::BridgeState bridge;
    std::uint16_t port = through_bridge ? start_bridge(bridge, upstream.origin()) : upstream.port();
    auto request = through_bridge
                       ? post("/v1/responses", R"({"model":"claude-sonnet-4-6","input":"go","stream":true})", kAuth)
                       : post("/v1/messages", R"({"model":"claude-sonnet-4-6","stream":true})", kAuth);
    // The name appears twice per event: in the event line and in the data.
    std::string_view marker = through_bridge ? "response.output_text.delta" : "content_block_delta";
    std::vector<double> delays;
    for (auto _ : state) {
        {
            std::lock_guard lock(gates_mutex);
            gates.clear();
            for (std::size_t i = 0; i < kEvents; ++i) gates.push_back(std::make_shared<vorn::testing::Gate>());
        }
        Client client(port);
        net::write(client.socket(), net::buffer(request));
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read_header(client.socket(), client.buffer(), parser);
        std::size_t seen = 0;
        auto count_deltas = [&] {
            std::size_t n = 0, pos = 0;
            const auto& body = parser.get().body();
            while ((pos = body.find(marker, pos)) != std::string::npos) ++n, pos += marker.size();
            return n / 2;
        };
        for (std::size_t i = 0; i < kEvents; ++i) {
            auto t0 = Clock::now();
            gates[i]->open();
            while (count_deltas() <= seen) http::read_some(client.socket(), client.buffer(), parser);
            delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            seen = count_deltas();
        }
        http::read(client.socket(), client.buffer(), parser);
        state.SetIterationTime(1e-3);
    }
    state.counters["frame_p50_us"] = percentile(delays, 0.5);
    state.counters["frame_p99_us"] = percentile(delays, 0.99);
    state.counters["frame_max_us"] = percentile(delays, 1.0);
}

void BM_Direct_FrameForwarding(benchmark::State& state) { frame_forwarding(state, false); }
void BM_Bridge_FrameForwarding(benchmark::State& state) { frame_forwarding(state, true); }

// Peak memory of a separate bridge process for one 90 MiB request.
long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return 0;
}

// A vorn-bridge process of its own, so its CPU time can be read apart from
// the client's and the fake service's. Pinned to one CPU of those this
// program may use.
class BridgeProcess {
public:
    // `cpus`: where the bridge runs; by default the first CPU this program may use.
    // `upstream`: client options vorn-bridge has no switch for; given, the
    // bridge is this program itself started with kServeBridge.
    explicit BridgeProcess(const std::string& origin, const cpu_set_t* cpus = nullptr,
                           std::optional<vorn::bridge::UpstreamOptions> upstream = std::nullopt) {
        char exe[4096];
        auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = 0;
        std::string tool = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/vorn-bridge";
        std::vector<std::string> args{tool, origin};
        if (upstream) {
            args = {exe, kServeBridge, origin, upstream->curl_for_plain_http ? "system" : "pooled", upstream->ca_file};
        }
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
        pid_ = ::fork();
        if (pid_ == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            sched_setaffinity(0, sizeof one, cpus ? cpus : &one);
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
        std::string address;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') address += c;
        port_ = static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
    }
    ~BridgeProcess() {
        ::close(stdin_);
        ::waitpid(pid_, nullptr, 0);
        ::close(stdout_);
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // CPU time of all the process's threads so far, in microseconds.
    double cpu_us() const {
        double total = 0;
        auto dir = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(task.path() / "schedstat");
            double ns = 0;
            if (in >> ns) total += ns / 1000.0;
        }
        return total;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::uint16_t port_ = 0;
};

// Bridge CPU per upstream event for a 30,000-delta answer, and events per
// second with the bridge on one CPU.
void BM_BridgeProcess_StreamCpu(benchmark::State& state) {
    auto shape = static_cast<Shape>(state.range(0));
    auto events = text_stream(30'000);
    auto reply = shaped_reply(events, shape);
    FakeUpstream upstream([&](const RecordedRequest&) { return reply; });
    upstream.set_recording(false);
    BridgeProcess bridge(upstream.origin());
    Client client(bridge.port());
    auto request = post("/v1/responses", R"({"model":"claude-sonnet-4-6","input":"go","stream":true})", kAuth);
    client.exchange(request);  // warm up
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double before = bridge.cpu_us();
        auto t = client.exchange(request);
        cpu += bridge.cpu_us() - before;
        wall += t.total_us;
        state.SetIterationTime(t.total_us / 1e6);
    }
    double n = static_cast<double>(events.size()) * static_cast<double>(state.iterations());
    state.counters["cpu_us_per_event"] = cpu / n;
    state.counters["events_per_s"] = n / (wall / 1e6);
}

// Bridge CPU per exchange of the 43 KB Codex request, streamed (20 events,
// one chunk each) and whole.
// Arg 1: the Codex request streamed; 0: the same asking for a whole reply;
// 2: the converted whole request forwarded untouched (the server's own share).
void BM_BridgeProcess_RequestCpu(benchmark::State& state) {
    bool stream = state.range(0) == 1;
    auto& f = fixture();
    BridgeProcess bridge(f.upstream.origin());
    Client client(bridge.port());
    auto request = state.range(0) == 2 ? post("/v1/messages", f.direct_whole, kAuth)
                                       : post("/v1/responses", stream ? f.codex_request : f.codex_request_whole, kAuth);
    for (int i = 0; i < 50; ++i) client.exchange(request);
    double cpu = 0;
    std::vector<double> totals;
    for (auto _ : state) {
        double before = bridge.cpu_us();
        auto t = client.exchange(request);
        cpu += bridge.cpu_us() - before;
        totals.push_back(t.total_us);
        state.SetIterationTime(t.total_us / 1e6);
    }
    state.counters["cpu_us_per_request"] = cpu / static_cast<double>(state.iterations());
    state.counters["p50_us"] = percentile(totals, 0.5);
}

// The CPUs this program may use, split in two: the first half for a bridge
// process, the rest for this thread (and every thread it starts from now on:
// the client and the fake service). The thread's CPUs come back at the end.
class CpuSplit {
public:
    CpuSplit() {
        sched_getaffinity(0, sizeof all_, &all_);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) cpus.push_back(cpu);
        }
        CPU_ZERO(&bridge_);
        CPU_ZERO(&rest_);
        auto half = std::max<std::size_t>(1, cpus.size() / 2);
        for (std::size_t i = 0; i < cpus.size(); ++i) CPU_SET(cpus[i], i < half ? &bridge_ : &rest_);
        if (CPU_COUNT(&rest_) == 0) rest_ = bridge_;  // one CPU: nothing to split
        sched_setaffinity(0, sizeof rest_, &rest_);
    }
    ~CpuSplit() { sched_setaffinity(0, sizeof all_, &all_); }
    CpuSplit(const CpuSplit&) = delete;
    CpuSplit& operator=(const CpuSplit&) = delete;
    const cpu_set_t* bridge() const { return &bridge_; }
    std::string describe() const { return list(bridge_) + " | " + list(rest_); }

private:
    static std::string list(const cpu_set_t& set) {
        std::string out;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) out += (out.empty() ? "" : ",") + std::to_string(cpu);
        }
        return out;
    }
    cpu_set_t all_, bridge_, rest_;
};

// What a client sees when its requests come apart, as a real client's do,
// instead of back to back: after a pause the bridge's threads have gone idle
// and must wake (as the client and the service must on the direct road).
// The bridge is a process on CPUs of its own, the client and the fake service
// share the others. Arg: the pause before each exchange, in microseconds.
// "added" is a bridge road's p50 minus the direct road's.
void BM_AfterPause(benchmark::State& state) {
    auto pause = std::chrono::microseconds(state.range(0));
    auto& f = fixture();
    CpuSplit split;
    FakeUpstream upstream{reply_for};  // made after the split: its threads run on the client's CPUs
    upstream.set_recording(false);
    BridgeProcess bridge(upstream.origin(), split.bridge());
    Road direct{std::make_unique<Client>(upstream.port()), post("/v1/messages", f.direct_stream, kAuth), {}, {}};
    Road converted{std::make_unique<Client>(bridge.port()), post("/v1/responses", f.codex_request, kAuth), {}, {}};
    Road pass{std::make_unique<Client>(bridge.port()), post("/v1/messages", f.direct_stream, kAuth), {}, {}};
    std::array<Road*, 3> roads{&direct, &converted, &pass};
    for (int i = 0; i < 50; ++i) {
        for (auto* road : roads) road->client->exchange(road->bytes);
    }
    for (auto _ : state) {
        for (auto* road : roads) {
            std::this_thread::sleep_for(pause);
            auto t = road->client->exchange(road->bytes);
            road->total.push_back(t.total_us);
        }
        state.SetIterationTime(converted.total.back() / 1e6);
    }
    auto p = [](const std::vector<double>& v, double q) { return percentile(v, q); };
    state.SetLabel("bridge CPUs | client and service CPUs: " + split.describe());
    state.counters["direct_p50_us"] = p(direct.total, 0.5);
    state.counters["converted_p50_us"] = p(converted.total, 0.5);
    state.counters["pass_p50_us"] = p(pass.total, 0.5);
    state.counters["added_p50_us"] = p(converted.total, 0.5) - p(direct.total, 0.5);
    state.counters["added_p90_us"] = p(converted.total, 0.9) - p(direct.total, 0.9);
    state.counters["pass_added_p50_us"] = p(pass.total, 0.5) - p(direct.total, 0.5);
}

// The roads to the web service side by side, requests apart as in
// BM_AfterPause, each through a bridge process of the same kind: the pooled
// plain-HTTP client, the system client (libcurl)
// over plain HTTP, and the system client over TLS (the TLS front before the
// fake service, its CA given to the bridge). Each road has a fake service of
// its own, so its new connections per request are its own. "added" is a
// road's p50 minus the direct one's (over TLS, encryption included).
// Arg: the pause before each exchange, in microseconds.
void BM_UpstreamRoads(benchmark::State& state) {
    auto pause = std::chrono::microseconds(state.range(0));
    auto& f = fixture();
    CpuSplit split;
    vorn::testing::TempDir folder;
    FakeUpstream direct_service{reply_for}, pooled_service{reply_for}, system_service{reply_for},
        tls_service{reply_for};
    for (auto* service : {&direct_service, &pooled_service, &system_service, &tls_service}) {
        service->set_recording(false);
    }
    vorn::testing::TlsFront tls_front(tls_service.port(), folder.path());
    vorn::bridge::UpstreamOptions system_options;
    system_options.curl_for_plain_http = true;
    vorn::bridge::UpstreamOptions tls_options;
    tls_options.ca_file = tls_front.ca_file();
    BridgeProcess pooled_bridge(pooled_service.origin(), split.bridge(), vorn::bridge::UpstreamOptions{});
    BridgeProcess system_bridge(system_service.origin(), split.bridge(), system_options);
    BridgeProcess tls_bridge(tls_front.origin(), split.bridge(), tls_options);
    auto request = post("/v1/messages", f.direct_stream, kAuth);
    Road direct{std::make_unique<Client>(direct_service.port()), request, {}, {}};
    Road pooled{std::make_unique<Client>(pooled_bridge.port()), request, {}, {}};
    Road system{std::make_unique<Client>(system_bridge.port()), request, {}, {}};
    Road tls{std::make_unique<Client>(tls_bridge.port()), request, {}, {}};
    std::array<Road*, 4> roads{&direct, &pooled, &system, &tls};
    for (int i = 0; i < 20; ++i) {
        for (auto* road : roads) road->client->exchange(road->bytes);
    }
    const std::array<std::size_t, 3> opened_before{pooled_service.connections(), system_service.connections(),
                                                   tls_front.connections()};
    for (auto _ : state) {
        for (auto* road : roads) {
            std::this_thread::sleep_for(pause);
            auto t = road->client->exchange(road->bytes);
            road->total.push_back(t.total_us);
        }
        state.SetIterationTime(system.total.back() / 1e6);
    }
    auto p50 = [](const std::vector<double>& v) { return percentile(v, 0.5); };
    auto per_request = [&](std::size_t now, std::size_t before) {
        return static_cast<double>(now - before) / static_cast<double>(state.iterations());
    };
    state.SetLabel("bridge CPUs | client and service CPUs: " + split.describe());
    state.counters["direct_p50_us"] = p50(direct.total);
    state.counters["pooled_added_p50_us"] = p50(pooled.total) - p50(direct.total);
    state.counters["system_added_p50_us"] = p50(system.total) - p50(direct.total);
    state.counters["tls_added_p50_us"] = p50(tls.total) - p50(direct.total);
    state.counters["pooled_new_conn_per_req"] = per_request(pooled_service.connections(), opened_before[0]);
    state.counters["system_new_conn_per_req"] = per_request(system_service.connections(), opened_before[1]);
    state.counters["tls_new_conn_per_req"] = per_request(tls_front.connections(), opened_before[2]);
}

void BM_Bridge_PeakMemory90MiB(benchmark::State& state) {
    bool convert = state.range(0) == 1;
    constexpr std::size_t kBody = 90u << 20;
    std::string body;
    if (convert) {
        std::string head =
            R"({"model":"claude-sonnet-4-6","stream":false,"input":[{"role":"user","content":[{"type":"input_text","text":"look"},{"type":"input_image","image_url":"data:image/png;base64,)";
        std::string tail = R"("}]}]})";
        body = head + std::string(kBody - head.size() - tail.size(), 'A') + tail;
    } else {
        body.assign(kBody, 'x');
    }
    FakeUpstream upstream([](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", "application/json"}};
        r.pieces = {kWholeMessage};
        r.chunked = false;
        return r;
    });
    upstream.set_recording(false);
    char exe[4096];
    auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    std::string tool = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/vorn-bridge";
    for (auto _ : state) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            auto origin = upstream.origin();
            ::execl(tool.c_str(), tool.c_str(), origin.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        std::string address;
        char c;
        while (::read(from_child[0], &c, 1) == 1 && c != '\n') address += c;
        auto port = static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
        Client warm(port);
        warm.exchange("GET /vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        long before = status_kib(pid, "VmRSS:");
        Client client(port);
        auto t = client.exchange(post(convert ? "/v1/responses" : "/v1/files", body, kAuth));
        long peak = status_kib(pid, "VmHWM:");
        state.SetIterationTime(t.total_us / 1e6);
        state.counters["peak_over_body"] = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(kBody);
        state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024.0;
        ::close(to_child[1]);
        ::waitpid(pid, nullptr, 0);
        ::close(from_child[0]);
    }
}

// Peak memory of a separate bridge process converting one large upstream body:
// a JSON document just under the 64 MiB bound, sent as an event stream (the
// stream road's JSON fallback) or as a whole JSON reply. Many small content
// blocks make its parsed form far larger than its text.
// Arg 1 (0 or 1): text-heavy instead: a few blocks of long text, with line
// breaks and quotes to escape.
void BM_Bridge_PeakMemoryUpstreamBody(benchmark::State& state) {
    bool event_stream = state.range(0) == 1;
    bool long_texts = state.range(1) == 1;
    std::string body = R"({"id":"msg_big","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[)";
    if (long_texts) {
        std::string line = R"(Long answer text with \"quotes\" and a line break\n)";
        std::string text;
        while (text.size() < 13'000'000) text += line;
        for (int i = 0; i < 4; ++i) body += R"({"type":"text","text":")" + text + R"("},)";
    } else {
        const std::string block = R"({"type":"text","text":"ok"},)";
        while (body.size() + block.size() < 53'700'000) body += block;
    }
    body.pop_back();
    body += R"(],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}})";
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += 1 << 20) pieces.push_back(body.substr(at, 1 << 20));
    FakeUpstream upstream([&](const RecordedRequest&) {
        ScriptedReply r;
        r.headers = {{"Content-Type", event_stream ? "text/event-stream" : "application/json"}};
        r.pieces = pieces;
        return r;
    });
    upstream.set_recording(false);
    for (auto _ : state) {
        BridgeProcess bridge(upstream.origin());
        Client warm(bridge.port());
        warm.exchange("GET /vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        long before = status_kib(bridge.pid(), "VmRSS:");
        Client client(bridge.port());
        auto request = post("/v1/responses",
                            std::string(R"({"model":"claude-sonnet-4-6","input":"go","stream":)") +
                                (event_stream ? "true}" : "false}"),
                            kAuth);
        auto t = client.exchange(request, true);
        long peak = status_kib(bridge.pid(), "VmHWM:");
        state.counters["status"] = client.status;
        if (client.status != 200 || t.bytes < 4096) std::fprintf(stderr, "%s\n", client.last_body.substr(0, 600).c_str());
        state.SetIterationTime(t.total_us / 1e6);
        state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
        state.counters["peak_over_body"] = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(body.size());
        state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024.0;
        state.counters["reply_MB"] = static_cast<double>(t.bytes) / 1e6;
    }
}

}  // namespace

BENCHMARK(BM_SideBySide_Stream)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SideBySide_Whole)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfterPause)->Arg(0)->Arg(2'000)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfterPause)->Arg(20'000)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpstreamRoads)->Arg(0)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpstreamRoads)->Arg(20'000)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bridge_StreamThroughput)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeProcess_StreamCpu)->Arg(1)->Arg(2)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeProcess_RequestCpu)->Arg(1)->Arg(0)->Arg(2)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Direct_FrameForwarding)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_FrameForwarding)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_PeakMemoryUpstreamBody)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bridge_PeakMemory90MiB)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == kServeBridge) return serve_bridge(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
