#pragma once
// The local bridge's HTTP server: the listening socket on 127.0.0.1, the port
// order, one task per connection on the application runtime, and the state all
// handlers of one run share.
#include "bridge/mod/connection.hpp"
#include "bridge/mod/connection_registry.hpp"
#include "bridge/mod/reply.hpp"
#include "bridge/mod/upstream.hpp"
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
    // Every connection, for the recovery when descriptors run out.
    ConnectionRegistry connections;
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
