#pragma once
// The two self-update commands as the dispatcher calls them: check_update and
// install_update, with "update-progress" events and the program's own restart.
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "util/json.hpp"

#include <string>
#include <vector>

namespace vorn::update {

// The environment of the real program: libcurl clients, events through the
// shell, this program's file and a restart that replaces the process.
UpdateEnv program_update_env(const shell::SharedStates& states, const shell::AppConfig& config, shell::Shell& shell);

// UpdateInfo as JSON, or null.
Result<json::value> check_update_command(const shell::SharedStates& states, const shell::AppConfig& config,
                                         const UpdateEnv& env);
Result<json::value> install_update_command(const shell::SharedStates& states, const shell::AppConfig& config,
                                           const UpdateEnv& env);

// The payload of "update-progress".
std::string update_progress_json(const UpdateProgress& progress);

// Remembers the program's arguments for the restart after an update.
void remember_program_arguments(int argc, char** argv);

}  // namespace vorn::update
