#pragma once
// The embedded front end as the window serves it, whatever the webview: each
// file with its type, the content security policy and, in the page, a fresh
// style nonce; anything not embedded is "not found".
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

struct AppFile {
    std::string mime;
    std::string policy;  // the Content-Security-Policy header
    std::string body;
};

// A fresh nonce for the page's inline style element.
std::string fresh_style_nonce();

// The embedded file at `path` ("/" is the page), its style placeholders and
// policy carrying `nonce`; none when the path is not embedded.
std::optional<AppFile> app_file(std::string_view path, std::string_view nonce);

// The path part of an address of the application's origin ("/" when it has
// none), query and fragment dropped; none for any other address.
std::optional<std::string> app_path_of(std::string_view uri);

// The response headers of a served file, one "Name: value" per line (CRLF).
std::string app_file_headers(const AppFile& file);

}  // namespace vorn::shell
