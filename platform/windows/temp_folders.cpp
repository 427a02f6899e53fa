#include "util/temp_folder.hpp"

#include "util/links.hpp"
#include "util/path_text.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

namespace vorn::util {

namespace fs = std::filesystem;

namespace {

std::uint64_t as_number(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::optional<std::uint64_t> created_at(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return as_number(created);
}

std::mutex g_end_mutex;
std::function<void()> g_last;
std::atomic<bool> g_ending{false};

BOOL WINAPI end_requested(DWORD) {
    // Runs on a thread of its own; a second event waits for the first to end the process.
    std::lock_guard guard(g_end_mutex);
    if (!g_ending.exchange(true) && g_last) g_last();
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

FolderOwner this_process() {
    return {::GetCurrentProcessId(), created_at(::GetCurrentProcess()).value_or(0)};
}

std::optional<std::intptr_t> take_owner_lock(const fs::path& folder) {
    // Made and opened without sharing in one step, held open for the folder's
    // life: every other open fails until this process ends, however it ends.
    // Not inherited by the programs it starts.
    const HANDLE h = ::CreateFileW((folder / path_from_utf8(kOwnerLockName)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return reinterpret_cast<std::intptr_t>(h);
}

void drop_owner_lock(std::intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

FolderOwnerState folder_owner_state(const fs::path& folder) {
    // Opening it without sharing works only once nobody has it open. In a
    // shared TEMP another user's folder refuses us (access denied): unknown.
    const HANDLE h = ::CreateFileW((folder / path_from_utf8(kOwnerLockName)).c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? FolderOwnerState::running : FolderOwnerState::unknown;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = ::GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    ::CloseHandle(h);
    return plain ? FolderOwnerState::ended : FolderOwnerState::unknown;
}

void on_end_request(std::function<void()> last) {
    {
        std::lock_guard guard(g_end_mutex);
        g_last = std::move(last);
    }
    ::SetConsoleCtrlHandler(end_requested, TRUE);
}

}  // namespace vorn::util
