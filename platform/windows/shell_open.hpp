#pragma once
// Opening addresses, folders and files with the system's handlers, and the
// native file dialogs.
#include "service/app_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::platform::win {

// Opens an address or a folder with the user's default handler.
Result<> open_with_system(std::string_view target);

// Opens a file with a named program (for example "notepad.exe"); the file
// reaches the program as one argument.
Result<> open_file_with(std::string_view program, const std::filesystem::path& file);

// The command line that hands `argument` to a program as exactly one argument
// under the usual Windows parsing rules (quotes and the backslashes before them).
std::wstring quote_argument(std::wstring_view argument);

// Shaped like the command layer's file filter: a label and extensions
// without the dot (e.g. "Codex 安装包", {"msix", "appx"}).
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The dialog's pattern for a filter's extensions: "*.msix;*.appx"; "*.*"
// when it names none.
std::wstring filter_pattern(const std::vector<std::string>& extensions);

// The native open dialog, modal to `owner` (a window handle; 0 for none);
// none when the user cancels.
std::optional<std::filesystem::path> pick_file(std::string_view title, const std::vector<FileFilter>& filters,
                                               std::uintptr_t owner = 0);
std::optional<std::filesystem::path> pick_folder(std::string_view title, std::uintptr_t owner = 0);

}  // namespace vorn::platform::win
