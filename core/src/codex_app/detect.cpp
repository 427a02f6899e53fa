/*
 * Finds the desktop app's install folder and the processes and windows that belong to it.
 * probe_codex_install accepts the stored folder first, as custom, and otherwise the first
 * candidate that passes require_official_codex_exe, as auto-detected. Each accepted folder's
 * running state comes from list_codex_processes, which filters a process snapshot by name and then
 * by image path. Paths are compared through path_key, so differences in case, separators, prefixes
 * and short names do not matter.
 */
#include "codex_app/detect.hpp"

#include "codex_app/codex_exe.hpp"
#include "codex_app/packages.hpp"
#include "util/clock.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorn::codex_app {
namespace {

// The long form of a path that may hold 8.3 short names ("CODEXA~1"). On
// Windows only the system knows it (std::filesystem::canonical keeps short
// names there); elsewhere canonical resolves what a "~" can stand for.
std::optional<std::filesystem::path> long_form(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring given = path.wstring();
    std::wstring out(given.size() + 260, L'\0');
    for (;;) {
        // When the buffer is too small, the call returns the size needed including the terminator,
        // and the loop grows the buffer and retries. On success it returns the length without the
        // terminator. For example, with a 300-character buffer it returns 320; the retry with 320
        // characters returns 319, which fits.
        const DWORD length = ::GetLongPathNameW(given.c_str(), out.data(), static_cast<DWORD>(out.size()));
        // On failure, for example for a missing path, path_key keeps the text it was given.
        if (length == 0) return std::nullopt;
        if (length < out.size()) {
            out.resize(length);
            return std::filesystem::path(out);
        }
        out.resize(length);
    }
#else
    std::error_code ec;
    // canonical needs the path to exist, so any error means nullopt.
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
#endif
}

CodexAppInfo accepted(const CodexPlatform& platform, const std::filesystem::path& folder, std::string version,
                      AppSource source, const Clock& clock) {
    CodexAppInfo info;
    info.installed = true;
    info.folder = folder;
    info.version = std::move(version);
    info.source = source;
    const auto since = codex_running_since(platform, folder, clock);
    info.running = since.running;
    info.running_since = since.since;
    return info;
}

// Any folder of the image path named like a Codex package: every version of the app counts.
bool runs_from_codex_package(const std::filesystem::path& image) {
    const std::string text = util::path_to_utf8(image);
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find_first_of("\\/", at);
        // Every piece, the file name included, is tried as a package full name.
        const auto part = std::string_view(text).substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (auto parsed = parse_package_full_name(part); parsed && is_codex_package(*parsed)) return true;
        if (next == std::string::npos) return false;
        at = next + 1;
    }
}

}  // namespace

std::string path_key(const std::filesystem::path& path) {
    std::string text = utf8::decode_lossy(util::path_to_utf8(path));
    // The long form is looked up only when a "~" appears, so most paths need no file-system call.
    if (text.find('~') != std::string::npos) {
        if (auto full = long_form(path)) text = utf8::decode_lossy(util::path_to_utf8(*full));
    }
    std::replace(text.begin(), text.end(), '/', '\\');
    text = utf8::ascii_lower(text);
    // For example, "\\?\C:/Apps/X/" becomes "c:\apps\x". Only ASCII letters are lowered.
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return path_key(a) == path_key(b); }

CodexAppInfo probe_codex_install(const CodexPlatform& platform, const std::optional<std::filesystem::path>& stored,
                                 const std::vector<std::filesystem::path>& candidates, const Clock& clock) {
    // A stored folder that fails the check does not end the search; the candidates are still
    // tried.
    if (stored) {
        if (auto version = appx::require_official_codex_exe(platform, *stored)) {
            return accepted(platform, *stored, std::move(*version), AppSource::custom, clock);
        }
    }
    for (const auto& folder : candidates) {
        if (auto version = appx::require_official_codex_exe(platform, folder)) {
            return accepted(platform, folder, std::move(*version), AppSource::auto_detected, clock);
        }
    }
    // With nothing accepted, the result has installed false and source none.
    return {};
}

CodexAppInfo find_codex_install(const CodexPlatform& platform, const std::optional<std::filesystem::path>& stored,
                                const Clock& clock) {
    return probe_codex_install(platform, stored, codex_install_candidates(platform), clock);
}

std::vector<CodexProcess> list_codex_processes(const CodexPlatform& platform, const std::filesystem::path& folder,
                                               bool by_name) {
    std::vector<std::string> names = {"chatgpt.exe", "codex.exe"};
    if (by_name) {
        if (auto exe = appx::resolve_codex_exe(platform, folder)) {
            // The folder's own executable name is also accepted, lowercased, when it differs from
            // the two fixed names.
            std::string own = utf8::ascii_lower(util::path_to_utf8(exe->exe.filename()));
            if (std::find(names.begin(), names.end(), own) == names.end()) names.push_back(std::move(own));
        }
    }
    std::vector<CodexProcess> found;
    const auto snapshot = platform.process_snapshot();
    // A failed snapshot gives an empty list, the same as nothing running.
    if (!snapshot) return found;
    // The trailing backslash keeps "c:\app" from matching images under "c:\app2".
    const std::string folder_prefix = path_key(folder) + "\\";
    for (const auto& entry : *snapshot) {
        if (entry.pid == 0) continue;
        // The name test comes first so that only the few Codex-named processes are opened.
        if (by_name && std::find(names.begin(), names.end(), utf8::ascii_lower(entry.exe_name)) == names.end()) {
            continue;
        }
        auto details = platform.query_process(entry.pid);
        // Processes whose details cannot be read are skipped.
        if (!details) continue;
        if (!path_key(details->image).starts_with(folder_prefix) && !runs_from_codex_package(details->image)) {
            continue;
        }
        found.push_back(CodexProcess{entry.pid, entry.exe_name, details->image, details->created});
    }
    return found;
}

RunningSince codex_running_since(const CodexPlatform& platform, const std::filesystem::path& folder,
                                 const Clock& clock) {
    const auto processes = list_codex_processes(platform, folder, true);
    if (processes.empty()) return {};
    std::optional<std::uint64_t> earliest;
    for (const auto& p : processes) {
        if (p.created && (!earliest || *p.created < *earliest)) earliest = p.created;
    }
    // When no process reports a start time, the current time stands in as the start.
    if (!earliest) earliest = static_cast<std::uint64_t>(clock.now_millis());
    return {true, earliest};
}

bool is_codex_running(const CodexPlatform& platform, const std::filesystem::path& folder) {
    return !list_codex_processes(platform, folder, true).empty();
}

std::vector<std::uint32_t> process_ids(const std::vector<CodexProcess>& processes) {
    std::vector<std::uint32_t> pids;
    for (const auto& p : processes) pids.push_back(p.pid);
    return pids;
}

std::vector<std::uint64_t> collect_visible_windows(const CodexPlatform& platform,
                                                   const std::vector<std::uint32_t>& pids) {
    std::vector<std::uint64_t> windows;
    for (const auto& w : platform.top_level_windows()) {
        // Only visible windows owned by one of the given pids are kept, in the order the platform
        // lists them.
        if (w.visible && std::find(pids.begin(), pids.end(), w.pid) != pids.end()) windows.push_back(w.handle);
    }
    return windows;
}

bool terminate_process(const CodexPlatform& platform, std::uint32_t pid) { return platform.terminate_process(pid); }

}  // namespace vorn::codex_app
