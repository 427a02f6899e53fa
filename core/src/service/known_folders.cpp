#include "service/known_folders.hpp"

#include <cstdlib>
#include <mutex>

namespace vorn::service {

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

namespace {
std::mutex g_folders_lock;
std::shared_ptr<const KnownFolders> g_folders;
}  // namespace

void install_known_folders(std::shared_ptr<const KnownFolders> folders) {
    std::lock_guard lock(g_folders_lock);
    g_folders = std::move(folders);
}

std::shared_ptr<const KnownFolders> installed_known_folders() {
    std::lock_guard lock(g_folders_lock);
    if (g_folders) return g_folders;
    static const auto none = std::make_shared<NoKnownFolders>();
    return none;
}

}  // namespace vorn::service
