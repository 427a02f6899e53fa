#pragma once
// The set-up step: turns the environment into the service, does the start-up
// housekeeping, decides the update endpoint, registers the shared states,
// runs the start-up check of Codex's configuration and starts the refresh loop.
#include "service/app_error.hpp"
#include "service/known_folders.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace vorn::shell {

struct SetupHooks {
    service::EnvLookup env = service::process_environment();
    std::optional<std::filesystem::path> resource_dir;
    // The start-up check of Codex's configuration; true when it left the bridge running.
    std::function<bool(service::Service&)> repair_bridge;
    // Starts the refresh loop (detached); nothing when empty.
    std::function<void(std::shared_ptr<service::Service>)> start_refresh;
};

// Fills `states` and returns success, or the error of open_service (nothing
// is registered then).
Result<> setup_app(Shell& shell, const AppConfig& config, SharedStates& states, const SetupHooks& hooks);

}  // namespace vorn::shell
