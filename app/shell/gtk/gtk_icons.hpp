#pragma once
// The program's icon on GTK: the default icon of every window (the main
// window, the quit confirmation) and the tray indicator's icon theme.
#include "service/app_error.hpp"

#include <filesystem>

namespace vorn::shell::gtk {

// Gives every window made from now on the program's icon in all its sizes.
void set_default_window_icon();

// The theme folder (inside the application home) that holds the program's
// icon for the tray, written out when missing or outdated.
Result<std::filesystem::path> tray_icon_theme(const std::filesystem::path& app_home);

}  // namespace vorn::shell::gtk
