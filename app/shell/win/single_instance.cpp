#include "shell/win/single_instance.hpp"

#include "windows/wide_text.hpp"

#include <vector>

namespace vorn::shell::win {

namespace {

// How long a second start waits for the running instance to answer: its
// set-up step may still hold its window thread at start-up.
constexpr UINT kHandOverTimeoutMillis = 60'000;
constexpr DWORD kClaimDeadlineMillis = 90'000;

// The first hand-over window of another process, or none.
HWND find_running(const std::wstring& window_class, HWND own_window) {
    HWND found = nullptr;
    while ((found = ::FindWindowExW(nullptr, found, window_class.c_str(), nullptr)) != nullptr) {
        if (found != own_window) return found;
    }
    return nullptr;
}

bool hand_over(HWND running, HWND own_window) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(running, &pid);
    // The running instance brings its window to the front on our behalf.
    if (pid) ::AllowSetForegroundWindow(pid);
    // The arguments and working folder travel along, though the running
    // instance does not use them.
    std::wstring payload = ::GetCommandLineW();
    payload.push_back(L'\0');
    std::vector<wchar_t> folder(MAX_PATH * 4);
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length > 0 && length < folder.size()) payload.append(folder.data(), length);
    COPYDATASTRUCT data{};
    data.dwData = kHandOverMarker;
    data.cbData = static_cast<DWORD>((payload.size() + 1) * sizeof(wchar_t));
    data.lpData = payload.data();
    DWORD_PTR answer = 0;
    LRESULT sent = ::SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(own_window),
                                         reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kHandOverTimeoutMillis,
                                         &answer);
    return sent != 0 && answer == TRUE;
}

}  // namespace

std::wstring hand_over_class(std::string_view identifier) {
    return L"VornHandOver." + platform::win::widen(identifier);
}

bool is_hand_over(LPARAM copy_data) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(copy_data);
    return data && data->dwData == kHandOverMarker;
}

ClaimResult claim_instance(std::string_view identifier, HWND own_window) {
    // "Local\" is the session's namespace: another user's session runs its own instance.
    const std::wstring name = L"Local\\VornInstance." + platform::win::widen(identifier);
    HANDLE lock = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!lock) return {InstanceClaim::failed, nullptr, platform::win::describe_error(::GetLastError())};
    const std::wstring window_class = hand_over_class(identifier);
    const ULONGLONG deadline = ::GetTickCount64() + kClaimDeadlineMillis;
    for (;;) {
        // An abandoned lock means the last holder ended without releasing it: ours now.
        DWORD waited = ::WaitForSingleObject(lock, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return {InstanceClaim::first, lock, {}};
        if (HWND running = find_running(window_class, own_window)) {
            if (hand_over(running, own_window)) {
                ::CloseHandle(lock);
                return {InstanceClaim::handed_over, nullptr, {}};
            }
        }
        if (::GetTickCount64() > deadline) break;
        // The holder is starting or ending: wait for its lock or its window.
        waited = ::WaitForSingleObject(lock, 100);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return {InstanceClaim::first, lock, {}};
    }
    ::CloseHandle(lock);
    return {InstanceClaim::failed, nullptr, "已有一个 Vorn 在运行，但它没有回应"};
}

}  // namespace vorn::shell::win
