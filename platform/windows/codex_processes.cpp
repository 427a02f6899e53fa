#include "windows/codex_processes.hpp"

#include "windows/wide_text.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace vorn::platform::win {

namespace {

// The package functions live in kernel32 from Windows 8 on; they are looked up
// at run time so the program still starts where they are missing.
using GetPackagesByPackageFamilyFn = LONG(WINAPI*)(PCWSTR family, UINT32* count, PWSTR* full_names,
                                                   UINT32* buffer_length, WCHAR* buffer);
using GetPackagePathByFullNameFn = LONG(WINAPI*)(PCWSTR full_name, UINT32* path_length, PWSTR path);

template <class Fn>
Fn kernel32_function(const char* name) {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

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

std::optional<std::uint64_t> unix_millis(const FILETIME& at) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(at.dwHighDateTime) << 32) | at.dwLowDateTime;
    if (ticks < kUnixEpochIn100ns) return std::nullopt;
    return (ticks - kUnixEpochIn100ns) / 10000;
}

struct WindowCollector {
    std::vector<codex_app::WindowEntry> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    auto* collector = reinterpret_cast<WindowCollector*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    collector->windows.push_back({static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)),
                                  static_cast<std::uint32_t>(pid), ::IsWindowVisible(window) != FALSE});
    return TRUE;
}

}  // namespace

std::vector<std::string> WinCodexPlatform::packages_by_family(std::string_view family) const {
    static const auto get_packages = kernel32_function<GetPackagesByPackageFamilyFn>("GetPackagesByPackageFamily");
    if (!get_packages) return {};
    const std::wstring wide_family = widen(family);
    UINT32 count = 0;
    UINT32 buffer_length = 0;
    LONG rc = get_packages(wide_family.c_str(), &count, nullptr, &buffer_length, nullptr);
    if (rc != ERROR_INSUFFICIENT_BUFFER || count == 0) return {};
    std::vector<PWSTR> names(count);
    std::vector<WCHAR> buffer(buffer_length);
    rc = get_packages(wide_family.c_str(), &count, names.data(), &buffer_length, buffer.data());
    if (rc != ERROR_SUCCESS) return {};
    std::vector<std::string> out;
    out.reserve(count);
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
    if (!::Process32FirstW(snapshot.get(), &entry)) return out;
    do {
        out.push_back({static_cast<std::uint32_t>(entry.th32ProcessID), narrow(entry.szExeFile)});
    } while (::Process32NextW(snapshot.get(), &entry));
    return out;
}

std::optional<codex_app::ProcessDetails> WinCodexPlatform::query_process(std::uint32_t pid) const {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return std::nullopt;
    image.resize(size);
    codex_app::ProcessDetails details{std::filesystem::path(image), std::nullopt};
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) details.created = unix_millis(created);
    return details;
}

std::vector<codex_app::WindowEntry> WinCodexPlatform::top_level_windows() const {
    WindowCollector collector;
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&collector));
    return std::move(collector.windows);
}

bool WinCodexPlatform::terminate_process(std::uint32_t pid) const {
    Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!process.valid()) return false;
    return ::TerminateProcess(process.get(), 1) != FALSE;
}

std::shared_ptr<const codex_app::CodexPlatform> make_codex_platform() {
    return std::make_shared<WinCodexPlatform>();
}

void install_platform_codex_platform() { codex_app::install_codex_platform(make_codex_platform()); }

}  // namespace vorn::platform::win
