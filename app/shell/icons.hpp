#pragma once
// The program's own icon: one drawing (app/icon/vorn.svg) rendered at build
// time into square PNGs of several sizes and compiled in. The window takes the
// images themselves; a tray indicator can only name an icon, so it gets them
// written out as a small icon theme of the program's own.
#include "service/app_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::shell {

struct ProgramIcon {
    int size = 0;  // width and height in pixels
    std::string png;
};

// Every rendered size, smallest first.
std::vector<ProgramIcon> program_icons();

// The icon's name inside the written theme.
inline constexpr std::string_view kProgramIconName = "vorn";

// Writes every size as "{folder}/hicolor/{N}x{N}/apps/vorn.png" where it is
// missing or differs (a newer program may bring a newer drawing); files that
// are right already are left alone. `folder` is then the theme path to give
// the tray.
Result<> write_icon_theme(const std::filesystem::path& folder);

}  // namespace vorn::shell
