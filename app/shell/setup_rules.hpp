#pragma once
// The rules of the set-up step that turn the environment into the service's
// configuration: which development overrides are honoured (only in sandbox
// mode), the built-in addresses, and where self-update looks for releases.
// Pure functions of the environment, tested with tables.
#include "service/known_folders.hpp"
#include "service/service.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::shell {

inline constexpr std::string_view kDefaultStatusUrl = "https://status.vorn.ai/api/status";
inline constexpr std::string_view kDefaultShopUrl = "https://shop.vorn.ai";
inline constexpr std::string_view kDefaultReleaseBase = "https://vorn-releases.oss-cn-hangzhou.aliyuncs.com/vorn-codex";

// Gate of the address overrides: true only in sandbox mode, for an absolute
// address whose host is localhost, 127.0.0.1 or [::1] (any scheme, port, path).
bool override_allowed(bool sandbox, std::string_view address);

// The variable's value when `allowed` and it is set to valid UTF-8 (an empty
// value counts as set); none otherwise.
std::optional<std::string> env_opt(const service::EnvLookup& env, std::string_view name, bool allowed);

// In sandbox mode VORN_RELEASE_BASE_URL (unset counts as empty), else the
// built-in base; trimmed, every trailing "/" removed, none when empty.
std::optional<std::string> release_base_url(bool sandbox, const service::EnvLookup& env);

// Host 127.0.0.1 or localhost in sandbox mode (any scheme); https otherwise.
bool update_endpoint_allowed(std::string_view address, bool sandbox);

// The manifest address: release base + "/latest.json", when there is a base,
// the address parses and is allowed, and the build carries a public key.
std::optional<std::string> update_endpoint(const std::optional<std::string>& release_base, bool sandbox,
                                           bool has_public_key);

// Trims white space and removes every trailing "/"; none when nothing is left.
std::optional<std::string> trimmed_address(std::optional<std::string_view> address);

// What the environment decides for the service configuration, before the
// service object exists.
struct SetupInputs {
    std::string origin;
    std::optional<std::string> status_url;  // present; may be empty (no status page)
    std::optional<std::string> shop_url;    // already trimmed
    std::vector<service::PackageDir> package_dirs;
    std::optional<std::vector<std::filesystem::path>> isolate_codex;
    std::optional<std::string> mirror_link;  // the raw link and code for the mirror parser
    std::optional<std::string> mirror_code;
    std::optional<std::string> release_base;
};

SetupInputs resolve_setup_inputs(bool sandbox, const service::EnvLookup& env,
                                 const std::optional<std::filesystem::path>& resource_dir);

}  // namespace vorn::shell
