/*
 * Answers the shell's known-folder queries through SHGetKnownFolderPath and the temporary folder
 * through GetTempPathW, each giving none on failure or an empty path;
 * install_platform_known_folders hands one shared instance to the service layer.
 */
#include "windows/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace vorn::platform::win {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR found = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
    std::optional<std::filesystem::path> out;
    // An empty path counts as none; the shell's buffer is freed on every path, and CoTaskMemFree
    // accepts null.
    if (SUCCEEDED(hr) && found && *found) out = std::filesystem::path(found);
    ::CoTaskMemFree(found);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> ShellKnownFolders::local_app_data() const {
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> ShellKnownFolders::profile() const { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> ShellKnownFolders::temp() const {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns 0 on failure and the size it would need when the buffer is too small,
    // so a length above MAX_PATH means the path did not fit.
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    return std::filesystem::path(std::wstring(buffer, length));
}

void install_platform_known_folders() { service::install_known_folders(std::make_shared<ShellKnownFolders>()); }

}  // namespace vorn::platform::win
