#pragma once
// The environment and the user's standard folders, behind small seams so that
// folder rules are tested without touching the real home, and so that the
// core never calls the platform layer directly.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::service {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read afresh on every call.
EnvLookup process_environment();

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The user's local application-data folder.
    virtual std::optional<std::filesystem::path> local_app_data() const = 0;
    // The user's profile (home) folder.
    virtual std::optional<std::filesystem::path> profile() const = 0;
    // A temporary folder private to this user.
    virtual std::optional<std::filesystem::path> temp() const = 0;
};

// A set of folders none of which is known; the rules then fall back to the
// current folder.
class NoKnownFolders final : public KnownFolders {
public:
    std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
    std::optional<std::filesystem::path> profile() const override { return std::nullopt; }
    std::optional<std::filesystem::path> temp() const override { return std::nullopt; }
};

// The folders of the running program, installed once at start-up by the
// platform layer. Before that (and when given null) no folder is known.
void install_known_folders(std::shared_ptr<const KnownFolders> folders);
std::shared_ptr<const KnownFolders> installed_known_folders();

}  // namespace vorn::service
