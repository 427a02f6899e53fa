#pragma once
// The bridge as the rest of the application sees it: start it for the service
// (once per program run) and read whether it runs from the service's port.
#include "bridge/mod/server.hpp"
#include "service/paths.hpp"
#include "service/service.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::bridge {

// Starts the bridge on the shared runtime, or returns the running one's
// address "http://127.0.0.1:{port}/v1". The preferred port (the one Codex's
// configuration names) is tried first. Binding never waits, so callers on the
// runtime may call this directly.
Result<std::string> start_bridge(service::Service& service, std::optional<std::uint16_t> preferred);

// The same on a given runtime with upstream client options (tests, tools).
Result<std::string> start_bridge_on(service::Service& service, runtime::Runtime& runtime,
                                    std::optional<std::uint16_t> preferred, UpstreamOptions options = {});

// Writes handler lines to the program log of a copy of the paths taken now.
LogSink bridge_log_sink(service::LauncherPaths paths);

}  // namespace vorn::bridge
