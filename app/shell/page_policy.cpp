/*
 * Decides what the page may do. It checks whether an address belongs to the application origin,
 * whether a command message is answered, which links go to the browser and where a navigation
 * ends. decide_navigation builds on is_app_uri and opens_in_browser, and answers_command joins the
 * token check to is_app_uri.
 */
#include "shell/page_policy.hpp"

#include "shell/app_config.hpp"
#include "util/utf8.hpp"

namespace vorn::shell {

bool is_app_uri(std::string_view uri) {
    // The origin must be followed by nothing or by '/'. kAppOrigin + "/x" passes, but kAppOrigin +
    // "x" does not, so a longer host that starts with the same text is not taken as the
    // application's.
    return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/'));
}

std::string with_style_nonce(std::string body, std::string_view nonce) {
    for (auto pos = body.find(kStylePlaceholder); pos != std::string::npos;
         pos = body.find(kStylePlaceholder, pos + nonce.size())) {
        body.replace(pos, kStylePlaceholder.size(), nonce);
    }
    return body;
}

bool answers_command(std::optional<std::string_view> message_token, std::string_view window_token,
                     std::string_view page_uri) {
    return message_token && *message_token == window_token && is_app_uri(page_uri);
}

bool opens_in_browser(std::string_view uri) {
    // Only the first 8 characters are lowered, which covers the longest scheme checked, "mailto:".
    std::string lower = utf8::ascii_lower(uri.substr(0, 8));
    return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("mailto:") ||
           lower.starts_with("tel:");
}

Navigation decide_navigation(const NavigationRequest& request) {
    // New-window requests never load in the view. Plain navigations load the application's pages
    // first, then one pending test page, then about: pages.
    if (!request.new_window) {
        if (is_app_uri(request.uri)) return Navigation::load;
        if (request.test_load_pending) return Navigation::load_test_page;
        if (request.uri.starts_with("about:")) return Navigation::load;
    }
    return request.user_gesture && opens_in_browser(request.uri) ? Navigation::open_in_browser : Navigation::ignore;
}

bool is_openable_uri(std::string_view target) {
    // Case-sensitive, unlike opens_in_browser, and it also accepts file: addresses.
    return target.starts_with("http:") || target.starts_with("https:") || target.starts_with("mailto:") ||
           target.starts_with("file:");
}

}  // namespace vorn::shell
