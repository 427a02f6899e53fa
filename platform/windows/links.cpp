#include "util/links.hpp"

#include <windows.h>

#include <string>

namespace vorn::util {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

bool not_there(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

// A junction, a symbolic link (file or folder) and a cloud placeholder all
// carry the reparse-point attribute; GetFileAttributesW reads the entry itself.
bool system_is_link(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// RemoveDirectoryW on a junction or a folder link removes the link and leaves
// its target; DeleteFileW on a file link removes the link.
bool remove_entry(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (!not_there(code)) ec = {static_cast<int>(code), std::system_category()};
        return false;
    }
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                 : ::DeleteFileW(path.c_str());
    if (!removed) ec = last_error();
    return removed;
}

// The system follows every link on the way when it opens the entry; its final
// name is then the resolved path.
fs::path resolve_links(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    std::wstring out(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
        length = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
        if (length == 0 || length < out.size()) break;
        out.resize(length + 1);
    }
    if (length == 0) ec = last_error();
    ::CloseHandle(h);
    if (ec) return {};
    out.resize(length);
    // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
    if (out.starts_with(L"\\\\?\\UNC\\")) {
        out = L"\\\\" + out.substr(8);
    } else if (out.starts_with(L"\\\\?\\")) {
        out = out.substr(4);
    }
    return fs::path(out);
}

}  // namespace vorn::util
