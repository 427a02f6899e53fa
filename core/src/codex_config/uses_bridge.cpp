/*
 * Reports true only when the bridge port is nonzero and Codex's configuration, read fresh from
 * codex_home, names a bridge port.
 */
#include "codex_config/uses_bridge.hpp"

#include "codex_config/status.hpp"

namespace vorn::codex_config {

bool codex_uses_bridge(service::Service& service) {
    if (service.bridge.port.load() == 0) return false;
    return configured_bridge_port(service.origin, read_codex_status(service.paths.codex_home)).has_value();
}

}  // namespace vorn::codex_config
