/*
 * Picks the secret store: a file store in the application home's secrets folder in sandbox mode,
 * else the credential store under the application identifier.
 */
#include "windows/credential_secret_store.hpp"

namespace vorn::platform::win {

std::shared_ptr<service::SecretStore> make_secret_store(const service::LauncherPaths& paths) {
    if (paths.sandbox) return std::make_shared<service::FileSecretStore>(paths.app_home / "secrets");
    return std::make_shared<CredentialSecretStore>(std::string(service::kAppIdentifier));
}

}  // namespace vorn::platform::win
