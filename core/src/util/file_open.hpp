#pragma once
// std::fopen on a path as the system names it: on Windows a path's native text
// is wide, and narrow fopen would read it in the ANSI code page.
#include <cstdio>
#include <filesystem>
#include <string>

namespace vorn::util {

inline std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide_mode;
    for (const char* m = mode; *m; ++m) wide_mode.push_back(static_cast<wchar_t>(*m));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace vorn::util
