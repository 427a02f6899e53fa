// A stand-in for the Codex command-line tool, started by the tool-run tests.
// What it does is chosen by FAKE_TOOL_MODE; it prints its arguments, one per
// line, and CODEX_HOME.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void print(const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain() {
    const wchar_t* mode_text = _wgetenv(L"FAKE_TOOL_MODE");
    const std::wstring mode = mode_text ? mode_text : L"";
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);

    if (mode == L"grandchild-sleeper") {
        // Keeps the inherited output open while it sleeps.
        ::Sleep(60'000);
        return 0;
    }

    if (mode == L"models") {
        // A built-in model list, as the real tool prints it.
        print("{\"models\":[{\"slug\":\"gpt-5.2\",\"display_name\":\"GPT-5.2\"}]}\n");
        return 0;
    }

    std::string text = "{\"args\":[";
    for (int i = 1; i < argc; ++i) text += (i > 1 ? "," : "") + std::string("\"") + utf8(argv[i]) + "\"";
    text += "]}\n";
    const wchar_t* home = _wgetenv(L"CODEX_HOME");
    text += "CODEX_HOME=" + (home ? utf8(home) : std::string("(none)")) + "\n";
    // A handle value the test made inheritable in itself: usable here only if it leaked.
    if (const wchar_t* probe = _wgetenv(L"FAKE_TOOL_PROBE_HANDLE")) {
        DWORD flags = 0;
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 10)));
        text += ::GetHandleInformation(h, &flags) ? "probe=inherited\n" : "probe=absent\n";
    }
    print(text);

    if (mode == L"exit3") return 3;
    if (mode == L"hang") ::Sleep(60'000);
    if (mode == L"flood") {
        const std::string block(64 * 1024, 'x');
        for (;;) print(block);
    }
    if (mode == L"grandchild") {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        ::SetEnvironmentVariableW(L"FAKE_TOOL_MODE", L"grandchild-sleeper");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        if (::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            // Written before this tool exits, so the test always finds it.
            if (FILE* f = _wfopen(_wgetenv(L"FAKE_TOOL_PID_FILE"), L"w")) {
                std::fprintf(f, "%lu", info.dwProcessId);
                std::fclose(f);
            }
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
        }
        return 0;
    }
    return 0;
}
