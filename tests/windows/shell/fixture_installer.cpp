// Stands in for a release's installer: records that it was started (its own
// path and command line) in the file VORN_FIXTURE_INSTALLER_MARK names, then ends.
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const wchar_t* mark = ::_wgetenv(L"VORN_FIXTURE_INSTALLER_MARK");
    if (!mark) return 2;
    wchar_t self[MAX_PATH * 2] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    char utf8[MAX_PATH * 8] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, self, -1, utf8, sizeof(utf8), nullptr, nullptr);
    FILE* out = ::_wfopen(mark, L"wb");
    if (!out) return 3;
    std::fprintf(out, "started %s\n", utf8);
    std::fclose(out);
    return 0;
}
