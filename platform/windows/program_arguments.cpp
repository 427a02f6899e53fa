#include "util/program_arguments.hpp"

#include "windows/wide_text.hpp"

#include <windows.h>
#include <shellapi.h>

namespace vorn::util {

// main()'s own argv went through the ANSI code page; the wide command line has
// every character. Splitting it follows the same rules the C runtime uses.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(platform::win::narrow(wide[i]));
    ::LocalFree(wide);
    return out;
}

}  // namespace vorn::util
