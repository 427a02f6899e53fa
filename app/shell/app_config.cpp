/*
 * Fills the built-in configuration from compile-time macros, writes the content security policy
 * text and tells whether self-update has a key.
 */
#include "shell/app_config.hpp"

#include "service/paths.hpp"
#include "overrides.hpp"
#include "util/utf8.hpp"

#ifndef VORN_UPDATER_PUBKEY
// Without the release definition the key is empty, so has_updater_key is false and self-update is
// off.
#define VORN_UPDATER_PUBKEY ""
#endif
#ifndef VORN_VERSION
#error "VORN_VERSION comes from the CMake project version"
#endif

namespace vorn::shell {

AppConfig build_app_config() {
    AppConfig config;
    config.version = VORN_VERSION;
    config.identifier = std::string(service::kAppIdentifier);
    // Set when the release build is configured (-DVORN_UPDATER_PUBKEY=...);
    // a build without one has no self-update.
    config.updater.pubkey = VORN_UPDATER_PUBKEY;
    config.updater.require_signed_version = true;
    return config;
}

// The nonce is added to style-src only when non-empty; images may also come from the shop address
// and from loopback on any port, and connections only from the IPC origins.
std::string content_security_policy(std::string_view style_nonce) {
    std::string policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
    if (!style_nonce.empty()) {
        policy += " 'nonce-";
        policy += style_nonce;
        policy += "'";
    }
    policy += "; img-src 'self' data: ";
    policy += app::kDefaultShopUrl;
    policy += " http://127.0.0.1:*; font-src 'self' data:; connect-src ipc: http://ipc.localhost";
    return policy;
}

// A key of only whitespace counts as no key.
bool has_updater_key(const AppConfig& config) { return !utf8::is_blank(config.updater.pubkey); }

}  // namespace vorn::shell
