#pragma once
// The secret store on the Windows credential store: one generic credential per
// entry, identified by the service name and the entry name (as its user name).
#include "service/paths.hpp"
#include "service/secret_store.hpp"

#include <memory>
#include <string>

namespace vorn::platform::win {

class CredentialSecretStore final : public service::SecretStore {
public:
    explicit CredentialSecretStore(std::string service_name) : service_name_(std::move(service_name)) {}

    Result<std::optional<std::string>> get(std::string_view name) const override;
    Result<> set(std::string_view name, std::string_view value) const override;
    Result<> remove(std::string_view name) const override;

    // The credential's target name: the entry name and the service name, so that
    // entries of two services never meet.
    std::string target_name(std::string_view name) const;

private:
    std::string service_name_;
};

// The store the program uses: the `secrets` folder of the application home in
// sandbox mode, else the credential store under the application identifier.
// (Kept apart from the store so a program can use one without the other.)
std::shared_ptr<service::SecretStore> make_secret_store(const service::LauncherPaths& paths);

}  // namespace vorn::platform::win
