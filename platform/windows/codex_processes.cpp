/*
 * Gives the Windows side of finding, watching and ending a packaged app: package lookups use
 * kernel32 functions resolved at run time, processes come from a Toolhelp snapshot and OpenProcess
 * queries, windows from EnumWindows, and starts go through CreateProcessW. spawn builds a quoted
 * command line and a filtered environment, hands the child only null-device standard handles, and
 * wraps the process handle in SpawnedChild for the caller to poll or kill. No state is kept
 * between calls besides function pointers cached in static locals.
 */
#include "windows/codex_processes.hpp"

#include "windows/shell_open.hpp"
#include "windows/wide_text.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>
#include <vector>

namespace vorn::platform::win {

namespace {

// The package functions live in kernel32 from Windows 8 on; they are looked up
// at run time so the program still starts where they are missing.
using GetPackagesByPackageFamilyFn = LONG(WINAPI*)(PCWSTR family, UINT32* count, PWSTR* full_names,
                                                   UINT32* buffer_length, WCHAR* buffer);
using GetPackagePathByFullNameFn = LONG(WINAPI*)(PCWSTR full_name, UINT32* path_length, PWSTR path);

// A missing module or export gives a null pointer, which callers test before use; the cast goes
// through void* to turn the FARPROC into another function pointer type.
template <class Fn>
Fn kernel32_function(const char* name) {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

// Closes its handle on scope exit; both null and INVALID_HANDLE_VALUE count as no handle, since
// OpenProcess fails with the first and CreateToolhelp32Snapshot with the second. Copying is
// deleted so no handle is closed twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochIn100ns = 116444736000000000ULL;

// Joins the halves into one 100 ns tick count, subtracts the offset and divides by 10000: a count
// 25000 ticks past the offset gives 2 ms. Earlier times give none rather than wrapping.
std::optional<std::uint64_t> unix_millis(const FILETIME& at) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(at.dwHighDateTime) << 32) | at.dwLowDateTime;
    if (ticks < kUnixEpochIn100ns) return std::nullopt;
    return (ticks - kUnixEpochIn100ns) / 10000;
}

struct WindowCollector {
    std::vector<codex_app::WindowEntry> windows;
};

// Reached once per top-level window with the collector passed as LPARAM; the handle is kept as an
// integer so post_close can turn it back. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    auto* collector = reinterpret_cast<WindowCollector*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    collector->windows.push_back({static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)),
                                  static_cast<std::uint32_t>(pid), ::IsWindowVisible(window) != FALSE});
    return TRUE;
}

// Owns the process handle from CreateProcessW and closes it when destroyed; spawn closes the
// thread handle itself.
class SpawnedChild final : public codex_app::ChildProcess {
public:
    explicit SpawnedChild(HANDLE process) : process_(process) {}
    ~SpawnedChild() override { ::CloseHandle(process_); }
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    // A zero-timeout wait only tests the handle; a failed wait or failed exit-code read gives
    // unknown and leaves exit_code untouched.
    State poll(int& exit_code) override {
        const DWORD waited = ::WaitForSingleObject(process_, 0);
        if (waited == WAIT_TIMEOUT) return State::running;
        DWORD code = 0;
        if (waited != WAIT_OBJECT_0 || !::GetExitCodeProcess(process_, &code)) return State::unknown;
        exit_code = static_cast<int>(code);
        return State::exited;
    }

    // Forces exit code 1, then waits up to five seconds so the process has usually ended before
    // the caller goes on; neither result is checked.
    void kill() override {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }

private:
    HANDLE process_;
};

// "Path" and "PATH" match; "PATH" and "PATHEXT" fail on length first.
bool same_name_ignoring_case(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

// The inherited environment less the removed names (compared without case, as
// Windows does), as the double-NUL-terminated block CreateProcessW takes.
std::wstring environment_without(const std::vector<std::string>& removed) {
    std::vector<std::wstring> names;
    for (const auto& r : removed) names.push_back(widen(r));
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    // Each entry is NUL-terminated and an empty one ends the block; a null block gives only the
    // final terminator.
    for (const wchar_t* entry = strings; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\" start with '='; the name ends at the next one.
        const auto equals = text.find(L'=', 1);
        // With no '=' after the first character, find gives npos and the whole entry is taken as
        // the name.
        const std::wstring_view name = text.substr(0, equals);
        bool drop = false;
        for (const auto& n : names) drop = drop || same_name_ignoring_case(name, n);
        if (drop) continue;
        block.append(text);
        block.push_back(L'\0');
    }
    if (strings) ::FreeEnvironmentStringsW(strings);
    // The extra NUL after the last entry's own terminator ends the block; with every entry dropped
    // the block is a single NUL.
    block.push_back(L'\0');
    return block;
}

}  // namespace

// Codes of a failed CreateProcessW not listed here give "other error".
std::string spawn_error_kind(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return "entity not found";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: return "invalid data";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    default: return "other error";
    }
}

// Reports only whether WM_CLOSE was queued, not whether the window closed.
bool WinCodexPlatform::post_close(std::uint64_t window) const {
    return ::PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), WM_CLOSE, 0, 0) != FALSE;
}

Expected<std::unique_ptr<codex_app::ChildProcess>, codex_app::SpawnError> WinCodexPlatform::spawn(
    const codex_app::SpawnRequest& request) const {
    // Every argument is quoted on its own, so no path or text can become
    // another argument or a switch of the program.
    std::wstring command_line = quote_argument(request.program.wstring());
    for (const auto& arg : request.args) {
        command_line += L' ';
        command_line += quote_argument(widen(arg));
    }
    // Removed names leave the launcher's own environment unchanged; only the child's copy lacks
    // them.
    std::wstring environment = environment_without(request.env_remove);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Created inheritable so the handle list can pass them on; if either fails, listed below is
    // false.
    HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
    HANDLE null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    0, nullptr);
    // Only the two null-device handles are handed over: an explicit list,
    // so Codex never inherits whatever else the launcher holds open.
    HANDLE inherited[2] = {null_in, null_out};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    const bool listed = null_in != INVALID_HANDLE_VALUE && null_out != INVALID_HANDLE_VALUE &&
                        ::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in;
    startup.StartupInfo.hStdOutput = null_out;
    startup.StartupInfo.hStdError = null_out;
    startup.lpAttributeList = listed ? attributes : nullptr;
    PROCESS_INFORMATION info{};
    // An empty string becomes nullptr below, so the child starts in the launcher's current folder.
    const std::wstring working = request.working_dir ? request.working_dir->wstring() : std::wstring();
    // Without the list nothing is inherited at all (Codex then gets no standard handles).
    const BOOL started = ::CreateProcessW(
        request.program.c_str(), command_line.data(), nullptr, nullptr, listed ? TRUE : FALSE,
        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), environment.data(),
        working.empty() ? nullptr : working.c_str(), &startup.StartupInfo, &info);
    // The list and both null handles are released on success and failure alike; a started child
    // holds its own inherited copies.
    if (listed) ::DeleteProcThreadAttributeList(attributes);
    // Read before the cleanup calls, which could overwrite the thread's last error.
    const DWORD code = started ? ERROR_SUCCESS : ::GetLastError();
    if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
    if (null_out != INVALID_HANDLE_VALUE) ::CloseHandle(null_out);
    if (!started) return Unexpected<codex_app::SpawnError>{{spawn_error_kind(code)}};
    ::CloseHandle(info.hThread);
    return std::unique_ptr<codex_app::ChildProcess>(std::make_unique<SpawnedChild>(info.hProcess));
}

std::vector<std::string> WinCodexPlatform::packages_by_family(std::string_view family) const {
    // The static holds the lookup made on the first call for all later ones.
    static const auto get_packages = kernel32_function<GetPackagesByPackageFamilyFn>("GetPackagesByPackageFamily");
    if (!get_packages) return {};
    const std::wstring wide_family = widen(family);
    UINT32 count = 0;
    UINT32 buffer_length = 0;
    LONG rc = get_packages(wide_family.c_str(), &count, nullptr, &buffer_length, nullptr);
    // The sizing call must report ERROR_INSUFFICIENT_BUFFER; any other result, or no packages,
    // gives an empty list.
    if (rc != ERROR_INSUFFICIENT_BUFFER || count == 0) return {};
    std::vector<PWSTR> names(count);
    std::vector<WCHAR> buffer(buffer_length);
    rc = get_packages(wide_family.c_str(), &count, names.data(), &buffer_length, buffer.data());
    if (rc != ERROR_SUCCESS) return {};
    std::vector<std::string> out;
    out.reserve(count);
    // Each name points into buffer, so it is narrowed while buffer is still alive.
    for (UINT32 i = 0; i < count; ++i) out.push_back(narrow(names[i]));
    return out;
}

std::optional<std::filesystem::path> WinCodexPlatform::package_path(std::string_view full_name) const {
    static const auto get_path = kernel32_function<GetPackagePathByFullNameFn>("GetPackagePathByFullName");
    if (!get_path) return std::nullopt;
    const std::wstring wide_name = widen(full_name);
    UINT32 length = 0;
    LONG rc = get_path(wide_name.c_str(), &length, nullptr);
    if (rc != ERROR_INSUFFICIENT_BUFFER || length == 0) return std::nullopt;
    std::wstring path(length, L'\0');
    rc = get_path(wide_name.c_str(), &length, path.data());
    if (rc != ERROR_SUCCESS) return std::nullopt;
    while (!path.empty() && path.back() == L'\0') path.pop_back();
    return std::filesystem::path(path);
}

std::optional<std::vector<codex_app::ProcessEntry>> WinCodexPlatform::process_snapshot() const {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<codex_app::ProcessEntry> out;
    // A snapshot without a first entry gives an empty list, while a failed snapshot gives none, so
    // callers can tell the two apart.
    if (!::Process32FirstW(snapshot.get(), &entry)) return out;
    do {
        out.push_back({static_cast<std::uint32_t>(entry.th32ProcessID), narrow(entry.szExeFile)});
    } while (::Process32NextW(snapshot.get(), &entry));
    return out;
}

std::optional<codex_app::ProcessDetails> WinCodexPlatform::query_process(std::uint32_t pid) const {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    // size is updated to the characters written, without the NUL, and the string is cut to it.
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return std::nullopt;
    image.resize(size);
    codex_app::ProcessDetails details{std::filesystem::path(image), std::nullopt};
    FILETIME created{}, exited{}, kernel{}, user{};
    // A failed time query still returns the image path, with created left empty.
    if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) details.created = unix_millis(created);
    return details;
}

std::vector<codex_app::WindowEntry> WinCodexPlatform::top_level_windows() const {
    WindowCollector collector;
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&collector));
    return std::move(collector.windows);
}

bool WinCodexPlatform::terminate_process(std::uint32_t pid) const {
    // Fails when the process is gone or terminate access is denied; exit code 1 matches
    // SpawnedChild::kill.
    Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!process.valid()) return false;
    return ::TerminateProcess(process.get(), 1) != FALSE;
}

std::shared_ptr<const codex_app::CodexPlatform> make_codex_platform() {
    return std::make_shared<WinCodexPlatform>();
}

void install_platform_codex_platform() { codex_app::install_codex_platform(make_codex_platform()); }

}  // namespace vorn::platform::win
