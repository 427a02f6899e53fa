#pragma once
// The user's folders on Windows: the known folders of the shell and the
// user's temporary folder.
#include "service/known_folders.hpp"

namespace vorn::platform::win {

class ShellKnownFolders final : public service::KnownFolders {
public:
    // FOLDERID_LocalAppData.
    std::optional<std::filesystem::path> local_app_data() const override;
    // FOLDERID_Profile.
    std::optional<std::filesystem::path> profile() const override;
    // GetTempPathW (already private to the user on Windows).
    std::optional<std::filesystem::path> temp() const override;
};

void install_platform_known_folders();

}  // namespace vorn::platform::win
