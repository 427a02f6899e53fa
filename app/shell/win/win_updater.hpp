#pragma once
// The Windows program's side of self-update: the updater facility that
// check_update and install_update use. Its install step stages the verified
// installer, starts it and ends the program with exit code 0.
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "update/updater.hpp"

#include <filesystem>
#include <memory>

namespace vorn::shell::win {

std::shared_ptr<const update::UpdaterFacility> program_updater(const AppConfig& config);

// This program's file (GetModuleFileNameW).
std::filesystem::path running_program_file();

}  // namespace vorn::shell::win
