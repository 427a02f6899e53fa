/*
 * Fills the bridge settings from the service: origin, version, port list and two logging callbacks
 * that append lines under the app's home folder. It then hands them, with the service's bridge
 * state, to start_bridge_with. start_bridge is the same call on the shared runtime with default
 * upstream options.
 */
#include "bridge/mod/bridge.hpp"

#include "runtime/runtime.hpp"
#include "service/log.hpp"

namespace vorn::bridge {

LogSink bridge_log_sink(service::LauncherPaths paths) {
    // The lambda owns a moved copy of the paths, so later changes to the service's paths do not
    // move the log.
    return [paths = std::move(paths)](std::string line) { service::append_log_line(paths.app_home, line); };
}

Result<std::string> start_bridge_on(service::Service& service, runtime::Runtime& runtime,
                                    std::optional<std::uint16_t> preferred, UpstreamOptions options) {
    BridgeSettings settings;
    settings.origin = service.origin;
    settings.version = service.version;
    settings.ports = service.bridge_ports;
    settings.log_sink = bridge_log_sink(service.paths);
    settings.program_log = [home = service.paths.app_home](std::string line) {
        service::append_log_line(home, line);
    };
    settings.upstream = options;
    return start_bridge_with(service.bridge, runtime, std::move(settings), preferred);
}

Result<std::string> start_bridge(service::Service& service, std::optional<std::uint16_t> preferred) {
    return start_bridge_on(service, runtime::shared(), preferred);
}

}  // namespace vorn::bridge
