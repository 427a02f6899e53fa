/*
 * Gives the core two process-wide seams: an environment reader and the installed set of known
 * folders. On Windows a variable is read wide and returned as UTF-8; elsewhere getenv is used.
 * install_known_folders and installed_known_folders share one pointer under a mutex, and the
 * reader gets the last installed set or a shared empty fallback.
 */
#include "service/known_folders.hpp"

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorn::service {

#ifdef _WIN32
// Read wide and handed on as UTF-8: the narrow environment is in the ANSI code
// page, where a Chinese user name comes back as question marks.
EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        std::wstring key;
        for (unsigned char c : name) key.push_back(static_cast<wchar_t>(c));  // variable names are ASCII
        // Starts with room for 256 wide characters; the loop below grows it for longer values.
        std::wstring value(256, L'\0');
        for (;;) {
            ::SetLastError(ERROR_SUCCESS);
            const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
            // A variable that is set but empty also returns 0 and leaves the error cleared by
            // SetLastError, so it comes back as an empty string rather than none.
            if (length == 0) {
                if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            // A result smaller than the buffer is the copied length without the terminator.
            // Otherwise it is the size needed including the terminator: a 300-character value
            // returns 301, the buffer grows to 301, and the retry returns 300.
            if (length < value.size()) {
                value.resize(length);
                break;
            }
            value.resize(length);
        }
        // The first call measures the UTF-8 size, and the second converts into a string of that
        // size.
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0,
                                               nullptr, nullptr);
        std::string out(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), size, nullptr,
                              nullptr);
        return out;
    };
}
#else
EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}
#endif

namespace {
std::mutex g_folders_lock;
std::shared_ptr<const KnownFolders> g_folders;
}  // namespace

void install_known_folders(std::shared_ptr<const KnownFolders> folders) {
    std::lock_guard lock(g_folders_lock);
    g_folders = std::move(folders);
}

std::shared_ptr<const KnownFolders> installed_known_folders() {
    std::lock_guard lock(g_folders_lock);
    if (g_folders) return g_folders;
    // Built once and shared by every caller while nothing, or null, is installed.
    static const auto none = std::make_shared<NoKnownFolders>();
    return none;
}

}  // namespace vorn::service
