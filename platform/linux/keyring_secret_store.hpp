#pragma once
// The secret store on the desktop's Secret Service (the system keyring): one
// item per entry, identified by the service name and the entry name.
#include "service/paths.hpp"
#include "service/secret_store.hpp"

#include <memory>
#include <string>

namespace vorn::platform {

class KeyringSecretStore final : public service::SecretStore {
public:
    explicit KeyringSecretStore(std::string service_name) : service_name_(std::move(service_name)) {}

    Result<std::optional<std::string>> get(std::string_view name) const override;
    Result<> set(std::string_view name, std::string_view value) const override;
    Result<> remove(std::string_view name) const override;

    const std::string& service_name() const { return service_name_; }

private:
    std::string service_name_;
};

// The store the program uses: the `secrets` folder of the application home in
// sandbox mode, else the system keyring under the application identifier.
std::shared_ptr<service::SecretStore> make_secret_store(const service::LauncherPaths& paths);

}  // namespace vorn::platform
