/*
 * Holds the process-wide CodexPlatform behind a mutex and hands out shared pointers, so a caller
 * keeps its platform alive even after another is installed; also locates the Windows folder.
 */
#include "service/codex_platform.hpp"

#include <cstdlib>
#include <mutex>

namespace vorn::codex_app {
namespace {
std::mutex g_platform_lock;
std::shared_ptr<const CodexPlatform> g_platform;
}  // namespace

void install_codex_platform(std::shared_ptr<const CodexPlatform> platform) {
    std::lock_guard lock(g_platform_lock);
    g_platform = std::move(platform);
}

std::shared_ptr<const CodexPlatform> installed_codex_platform() {
    std::lock_guard lock(g_platform_lock);
    if (g_platform) return g_platform;
    // Made once and shared, so callers never receive null.
    static const auto none = std::make_shared<NoCodexPlatform>();
    return none;
}

std::filesystem::path windows_folder() {
    if (const char* root = std::getenv("SystemRoot"); root && *root) {
        std::filesystem::path path = std::filesystem::u8path(root);
        // A relative SystemRoot is ignored in favour of the fixed default.
        if (path.is_absolute()) return path;
    }
    return std::filesystem::path("C:\\Windows");
}

}  // namespace vorn::codex_app
