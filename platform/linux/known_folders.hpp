#pragma once
// The user's folders on this machine: XDG data folder, home, and a temporary
// folder private to the user.
#include "service/known_folders.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace vorn::platform {

class XdgKnownFolders final : public service::KnownFolders {
public:
    // `shared_temp` is the machine's shared temporary folder in which a
    // private per-user folder is made when XDG_RUNTIME_DIR is not usable.
    explicit XdgKnownFolders(service::EnvLookup env = service::process_environment(),
                             std::filesystem::path shared_temp = "/tmp");

    // $XDG_DATA_HOME, else ~/.local/share.
    std::optional<std::filesystem::path> local_app_data() const override;
    // $HOME, else the account's home from the user database.
    std::optional<std::filesystem::path> profile() const override;
    // $XDG_RUNTIME_DIR when it is a private folder of this user; else
    // <shared_temp>/vorn-<uid>, created 0700 and checked without following
    // links (owner, folder, no access for others); none when neither is safe.
    std::optional<std::filesystem::path> temp() const override;

private:
    service::EnvLookup env_;
    std::filesystem::path shared_temp_;
};

// Whether `dir` is a real folder (not a link) owned by this user that no one
// else may enter.
bool is_private_folder(const std::filesystem::path& dir);

// Installs XdgKnownFolders on the process environment for the core.
void install_platform_known_folders();

}  // namespace vorn::platform
