#pragma once
// The installation script install-codex.ps1 that the program carries inside
// itself (it is never downloaded) and writes beside the unpacked package
// before each installation: Windows PowerShell, UTF-8 with a byte-order mark
// (the PowerShell that comes with Windows reads its Chinese texts correctly
// only with the mark) and CR LF line ends.
#include <string>
#include <string_view>

namespace vorn::install_win {

inline constexpr std::string_view kInstallScriptName = "install-codex.ps1";

// The script's exact bytes.
const std::string& install_script_bytes();

}  // namespace vorn::install_win
