#pragma once
// The development overrides of the set-up step: addresses and folders taken
// from the environment, honoured only in sandbox mode. Shared by the desktop
// shell and tools/vorn-command so both open the service the same way.
#include "service/known_folders.hpp"
#include "service/service.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::app {

// The web service's address outside sandbox mode.
inline constexpr std::string_view kDefaultOrigin = service::kBuiltInOrigin;
// The public status feed and the shop outside sandbox mode.
inline constexpr std::string_view kDefaultStatusUrl = "https://status.vorn.ai/api/status";
inline constexpr std::string_view kDefaultShopUrl = "https://shop.vorn.ai";
// Where release packages and the update manifest live outside sandbox mode.
inline constexpr std::string_view kDefaultReleaseBase = "https://vorn-releases.oss-cn-hangzhou.aliyuncs.com/vorn-codex";

// The gate of the address overrides: false outside sandbox mode; otherwise
// true exactly when the text parses as an absolute URL whose host is
// "localhost", "127.0.0.1" or "[::1]" (scheme, port and path do not matter).
bool override_allowed(bool sandbox, std::string_view address);

// The variable's value when `allowed` and it is set to valid UTF-8 (an empty
// value counts as set); otherwise none.
std::optional<std::string> env_opt(const service::EnvLookup& env, std::string_view name, bool allowed);
std::optional<std::string> env_opt(std::string_view name, bool allowed);

// The release base address: VORN_RELEASE_BASE_URL in sandbox mode (unset is
// empty), else the built-in one; trimmed, trailing "/" removed, none when empty.
std::optional<std::string> release_base_url(const service::EnvLookup& env, bool sandbox);

// The service configuration the set-up step builds from the environment
// (origin, status page, package folders, Codex isolation, mirror, release
// base), plus the shop address that goes into the service after opening it.
struct SetupConfig {
    service::ServiceConfig service;
    std::optional<std::string> shop_url;  // already trimmed, no trailing "/"
};

// `paths` are the resolved launcher paths; `resource_dir` the folder of files
// installed with the program, when known. The secret store is the file store
// on "secrets" in sandbox mode, else the platform store passed in.
SetupConfig setup_config(const service::EnvLookup& env, const service::LauncherPaths& paths, std::string version,
                         const std::optional<std::filesystem::path>& resource_dir,
                         std::shared_ptr<service::SecretStore> platform_store);

}  // namespace vorn::app
