#include "util/temp_folder.hpp"

#include "util/links.hpp"
#include "util/path_text.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <random>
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

bool process_runs(const FolderOwner& owner) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(owner.pid));
    // No such process; any other refusal means one that runs and is not ours to look at.
    if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool running = ::GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
    const auto created = created_at(process);
    ::CloseHandle(process);
    return running && created && *created == owner.start;
}

std::optional<fs::path> make_owned_temp_folder(const fs::path& base, std::string_view prefix) {
    const std::string named = owned_temp_prefix(prefix, this_process());
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / path_from_utf8(named + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

int clear_abandoned_temp_folders(const fs::path& base, std::string_view prefix) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& folder = it->path();
        const auto owner = owner_of_temp_folder(prefix, path_to_utf8(folder.filename()));
        if (!owner || process_runs(*owner)) continue;
        // A junction or link of that name is not ours to follow.
        std::error_code kind;
        if (is_link(folder) || !fs::is_directory(folder, kind)) continue;
        std::error_code gone;
        if (remove_tree(folder, gone) > 0 && !gone) ++removed;
    }
    return removed;
}

void on_end_request(std::function<void()> last) {
    {
        std::lock_guard guard(g_end_mutex);
        g_last = std::move(last);
    }
    ::SetConsoleCtrlHandler(end_requested, TRUE);
}

}  // namespace vorn::util
