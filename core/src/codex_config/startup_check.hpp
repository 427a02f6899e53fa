#pragma once
// The start-up check of the bridge address: when Codex's configuration routes
// the service through a local bridge, start the bridge again (preferring the
// configured port) and, when another port had to be taken, move Codex to it.
#include "service/app_error.hpp"
#include "service/service.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorn::codex_config {

// Starts the bridge with a preferred port and returns its provider address.
using BridgeStarter = std::function<Result<std::string>(std::optional<std::uint16_t> preferred)>;

// True when the bridge was started (so it runs); the caller then builds the tray icon.
// The caller passes the bridge's starter: the bridge sits beside the web-service
// client, and Codex's configuration does not reach into it.
bool repair_bridge_on_startup(service::Service& service, const BridgeStarter& start_bridge);

}  // namespace vorn::codex_config
