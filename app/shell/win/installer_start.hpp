#pragma once
// The install step of a self-update on Windows: the verified package is the
// release's installer. It is written into the install staging folder and
// started on its own; the program then ends, and the installer puts the new
// version in place and starts it.
#include "util/expected.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::shell::win {

// The installer's file in the staging folder. The version comes from the
// manifest, so only its letters, digits, dots, dashes and pluses are used.
std::filesystem::path installer_path(const std::filesystem::path& staging, std::string_view version);

// Copies the verified package to the installer's file (replacing one left
// from an earlier try) and starts it without a console and without any of this
// program's handles. The error text names what failed.
Expected<void, std::string> start_installer(const std::filesystem::path& staging, std::string_view version,
                                            const std::filesystem::path& package_file);

}  // namespace vorn::shell::win
