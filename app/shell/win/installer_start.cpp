/*
 * Names the installer file from the manifest version, copies the package under that name through a
 * ".part" file, then starts it as a separate process that this program does not wait for.
 */
#include "shell/win/installer_start.hpp"

#include "windows/wide_text.hpp"

#include <windows.h>


namespace vorn::shell::win {

namespace fs = std::filesystem;

fs::path installer_path(const fs::path& staging, std::string_view version) {
    std::string safe;
    for (char c : version) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             c == '.' || c == '-' || c == '+';
        // Text beyond 64 kept characters is dropped. For example, "1.2.3 beta/../x" becomes
        // "1.2.3beta..x".
        if (allowed && safe.size() < 64) safe.push_back(c);
    }
    while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
    // Leading dots are stripped first, so "..." also ends up empty and falls back to "update".
    if (safe.empty()) safe = "update";
    return staging / fs::u8path("Vorn-" + safe + "-setup.exe");
}

Expected<void, std::string> start_installer(const fs::path& staging, std::string_view version,
                                            const fs::path& package_file) {
    std::error_code ec;
    // The staging folder may not exist yet; an existing folder is no error.
    fs::create_directories(staging, ec);
    if (ec) return unexpected("the staging folder could not be made: " + ec.message());
    const fs::path target = installer_path(staging, version);
    // The copy goes to "<name>.part", so the final name never holds a half-written file.
    fs::path part = target;
    part += L".part";
    if (!::CopyFileW(package_file.c_str(), part.c_str(), FALSE)) {
        return unexpected("the installer could not be written to " + platform::win::narrow(part.wstring()) + ": " +
                          platform::win::describe_error(::GetLastError()));
    }
    // Whole or not at all: a file of the same name from an earlier try is replaced.
    if (!::MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        // The error code is taken before the clean-up, which could change the last error.
        fs::remove(part, ec);
        return unexpected("the installer could not be put in place: " + platform::win::describe_error(error));
    }

    // The path is quoted so that a folder with spaces stays one argument.
    std::wstring command_line = L"\"" + target.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // Handles are not inherited, and the installer runs in the staging folder.
    if (!::CreateProcessW(target.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE, nullptr, staging.c_str(), &startup,
                          &process)) {
        return unexpected("the installer could not be started: " + platform::win::describe_error(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Both handles are closed at once; the installer is not waited for.
    return {};
}

}  // namespace vorn::shell::win
