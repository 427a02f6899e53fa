/*
 * Builds the service set-up from environment variables, letting each override apply only in
 * sandbox mode and, for addresses, only when override_allowed accepts a loopback host. env_opt is
 * the single reader for checked values: it gives none when not allowed, unset or not valid UTF-8,
 * so callers only choose the fallback. setup_config settles the origin before the shop address
 * because the shop can be derived from it.
 */
#include "overrides.hpp"

#include "release/manifest.hpp"
#include "util/address_rules.hpp"
#include "util/utf8.hpp"
#include "util/path_text.hpp"

namespace vorn::app {

bool override_allowed(bool sandbox, std::string_view address) {
    return sandbox && address::loopback_any_scheme(address);
}

std::optional<std::string> env_opt(const service::EnvLookup& env, std::string_view name, bool allowed) {
    if (!allowed) return std::nullopt;
    auto value = env(name);
    // An empty value passes here; only an unset variable or invalid UTF-8 text becomes none.
    if (!value || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> env_opt(std::string_view name, bool allowed) {
    return env_opt(service::process_environment(), name, allowed);
}

namespace {

// Trims white space and removes every trailing "/"; none when nothing is left.
std::optional<std::string> tidy_base(std::string_view text) {
    std::string_view t = utf8::trim(text);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

std::optional<std::string> release_base_url(const service::EnvLookup& env, bool sandbox) {
    // In sandbox mode an unset variable becomes empty and then none, so there is no built-in
    // fallback, and no loopback check applies to this address.
    std::string base = sandbox ? env_opt(env, "VORN_RELEASE_BASE_URL", true).value_or("") : std::string(kDefaultReleaseBase);
    return tidy_base(base);
}

SetupConfig setup_config(const service::EnvLookup& env, const service::LauncherPaths& paths, std::string version,
                         const std::optional<std::filesystem::path>& resource_dir,
                         std::shared_ptr<service::SecretStore> platform_store) {
    const bool sandbox = paths.sandbox;
    SetupConfig out;
    auto& config = out.service;
    config.version = std::move(version);
    config.paths = paths;

    auto origin = env_opt(env, "VORN_ORIGIN", sandbox);
    // A sandbox value that is not a loopback address falls back to the built-in origin without any
    // notice.
    config.origin = origin && override_allowed(sandbox, *origin) ? *origin : std::string(kDefaultOrigin);

    if (sandbox) {
        config.secret_store = std::make_shared<service::FileSecretStore>(paths.app_home / "secrets");
    } else {
        config.secret_store = std::move(platform_store);
    }

    config.status_url = std::string(kDefaultStatusUrl);
    if (auto status = env_opt(env, "VORN_STATUS_URL", sandbox)) {
        // An empty status address is kept as given, without the loopback check.
        if (status->empty() || override_allowed(sandbox, *status)) config.status_url = *status;
    }

    std::optional<std::string> shop;
    if (!sandbox) {
        shop = std::string(kDefaultShopUrl);
    } else if (auto given = env_opt(env, "VORN_SHOP_URL", true); given && override_allowed(true, *given)) {
        shop = *given;
    } else if (config.origin != kDefaultOrigin) {
        std::string_view o = config.origin;
        while (!o.empty() && o.back() == '/') o.remove_suffix(1);
        shop = std::string(o) + "/shop";
    }
    if (shop) out.shop_url = tidy_base(*shop);

    if (resource_dir) config.package_dirs.push_back({*resource_dir / "codex-package", false});
    if (sandbox) {
        // Taken as a system path as it is, without a text check.
        if (auto dir = env("VORN_CODEX_PACKAGE_DIR")) config.package_dirs.push_back({util::path_from_utf8(*dir), true});
        // Only the exact value "1" turns isolation on, with an empty folder list.
        if (env("VORN_LAUNCHER_ISOLATE_CODEX") == std::optional<std::string>("1")) {
            config.isolate_codex = std::vector<std::filesystem::path>{};
        }
    }

    // Outside sandbox mode both values passed are empty strings.
    config.mirror = release::parse_mirror_link(env_opt(env, "VORN_PACKAGE_MIRROR_URL", sandbox).value_or(""),
                                               env_opt(env, "VORN_PACKAGE_MIRROR_CODE", sandbox).value_or(""));
    config.release_base = release_base_url(env, sandbox);
    return out;
}

}  // namespace vorn::app
