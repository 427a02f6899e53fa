#pragma once
// The install step of a self-update on Windows: the verified package is the
// release's installer. It is put in the install staging folder under its own
// name and started on its own; the program then ends, and the installer puts the new
// version in place and starts it.
#include "util/expected.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::shell::win {

// The installer's file in the staging folder. The version comes from the
// manifest, so only its letters, digits, dots, dashes and pluses are used.
std::filesystem::path installer_path(const std::filesystem::path& staging, std::string_view version);

// Moves the verified package's file to the installer's name (replacing one
// left from an earlier try) and starts it without a console and without any
// of this program's handles. The error text names what failed.
Expected<void, std::string> start_installer(const std::filesystem::path& package_file,
                                            const std::filesystem::path& staging, std::string_view version);

}  // namespace vorn::shell::win
