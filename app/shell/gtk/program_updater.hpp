#pragma once
// The real program's side of self-update: the updater facility that the
// command table's check_update and install_update use in the window (libcurl
// clients, this program's file and a restart that replaces the process).
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "update/updater.hpp"

#include <memory>

namespace vorn::update {

std::shared_ptr<const UpdaterFacility> program_updater(const shell::AppConfig& config, shell::Shell& shell);

// Remembers the program's arguments for the restart after an update.
void remember_program_arguments(int argc, char** argv);

}  // namespace vorn::update
