/*
 * Turns a webview request address into an embedded path, then wraps the embedded file with its
 * type, the policy and the page's style nonce.
 */
#include "shell/app_content.hpp"

#include "service/atomic_write.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/page_policy.hpp"
#include "util/encoding.hpp"

namespace vorn::shell {

// Base64 text of random_hex(16), new on each call.
std::string fresh_style_nonce() { return encoding::base64_encode(service::random_hex(16)); }

std::optional<AppFile> app_file(std::string_view path, std::string_view nonce) {
    auto asset = find_asset(path);
    // Unknown paths and files that fail to decompress both come back as none.
    if (!asset) return std::nullopt;
    return AppFile{std::move(asset->mime), content_security_policy(nonce),
                   with_style_nonce(std::move(asset->body), nonce)};
}

std::optional<std::string> app_path_of(std::string_view uri) {
    if (!is_app_uri(uri)) return std::nullopt;
    std::string_view rest = uri.substr(kAppOrigin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

// No CRLF follows the last header.
std::string app_file_headers(const AppFile& file) {
    return "Content-Type: " + file.mime + "\r\nContent-Security-Policy: " + file.policy +
           "\r\nCache-Control: no-store";
}

}  // namespace vorn::shell
