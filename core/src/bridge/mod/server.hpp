#pragma once
// The local bridge's HTTP server: the listening socket on 127.0.0.1, the port
// order, one task per connection on the application runtime, and the state all
// handlers of one run share.
#include "bridge/mod/reply.hpp"
#include "bridge/mod/upstream.hpp"
#include "bridge/mod/waiting_connections.hpp"
#include "bridge/proxy/providers/upstream_request.hpp"
#include "service/app_error.hpp"
#include "service/bridge_state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn::runtime {
class Runtime;
}

namespace vorn::bridge {

using LogSink = std::function<void(std::string)>;

// How long the bridge waits on a caller. Only what the caller holds up is
// bounded: a reply that waits on the web service between events (however
// slow the model) is never cut, nor is a caller that keeps taking what it is
// sent.
struct ConnectionTimeouts {
    // A request head must arrive whole within this, counted from its first
    // byte (from the connection's start for its first request).
    std::chrono::milliseconds request_head{30'000};
    // The longest pause between two pieces of a request body.
    std::chrono::milliseconds body_pause{30'000};
    // A whole request body, however it trickles in. On this computer even the
    // largest body allowed arrives within a second or two.
    std::chrono::milliseconds request_body{120'000};
    // How long a reply write may wait on a caller that takes nothing of it.
    // The clock runs only while a write is waiting on the caller, never while
    // the reply waits for the web service's next event.
    std::chrono::milliseconds reply_stall{60'000};
    // How long a kept-alive connection may wait for its next request: longer
    // than the 90 s for which Codex's HTTP client keeps an idle connection,
    // so the bridge never closes one that Codex may be about to reuse.
    std::chrono::milliseconds keep_alive_idle{120'000};
};

struct BridgeShared {
    std::string upstream;  // origin without trailing white space and slashes
    std::string version;
    std::shared_ptr<UpstreamClient> client;
    LogSink log_sink;  // may be empty: lines are then dropped
    std::mutex reported_mutex;
    std::unordered_set<std::string> reported_schema_tools;
    // Converted tools arrays of recent requests (Codex repeats them every turn).
    ConvertedToolsCache converted_tools;
    ConnectionTimeouts timeouts;
    // Connections that may be given up when descriptors run out.
    WaitingConnections waiting;
};

// Hands one line to the run's log sink.
void bridge_log(const BridgeShared& shared, std::string line);

// The identity reply of GET "/vorn/bridge".
BridgeReply bridge_identity(const BridgeShared& shared);

// Everything a start needs from its caller.
struct BridgeSettings {
    std::string origin;
    std::string version;
    std::vector<std::uint16_t> ports;  // candidate ports; 0 = any free port
    LogSink log_sink;                  // handler lines ("本机转换：...")
    LogSink program_log;               // the start line, written directly
    UpstreamOptions upstream;
    ConnectionTimeouts timeouts;
};

// Starts the bridge once per state: a later call returns the running address
// whatever port it prefers. Returns "http://127.0.0.1:{port}/v1".
Result<std::string> start_bridge_with(service::BridgeState& state, runtime::Runtime& runtime,
                                      BridgeSettings settings, std::optional<std::uint16_t> preferred);

}  // namespace vorn::bridge
