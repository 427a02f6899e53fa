#pragma once
// What the window lets its page do, without any window-system code: it shows
// only the embedded front end, answers commands only from it, and hands links
// that leave it to the user's browser.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

// The placeholder in the embedded page that each load replaces with a fresh
// style nonce.
inline constexpr std::string_view kStylePlaceholder = "__VORN_STYLE_NONCE__";

// Whether `uri` is the application's own origin or a page below it.
bool is_app_uri(std::string_view uri);

// `body` with every style placeholder replaced by `nonce`.
std::string with_style_nonce(std::string body, std::string_view nonce);

// A command message is answered only when it names the window's token and the
// view shows the application's own page.
bool answers_command(std::optional<std::string_view> message_token, std::string_view window_token,
                     std::string_view page_uri);

// Links a user follows out of the window open in the browser only with these
// schemes (in any case).
bool opens_in_browser(std::string_view uri);

enum class Navigation {
    load,            // the view goes there
    load_test_page,  // the one foreign load a test hook asked for
    ignore,          // stays where it is
    open_in_browser  // stays, and the link opens in the user's browser
};

struct NavigationRequest {
    std::string_view uri;
    bool new_window = false;         // a request for a new window rather than a navigation
    bool user_gesture = false;       // the user clicked or typed
    bool test_load_pending = false;  // a test hook asked to load a foreign page
};

Navigation decide_navigation(const NavigationRequest& request);

// What the framework's open hands to the system opener as it is; anything
// else is a file path, turned into a file address first.
bool is_openable_uri(std::string_view target);

}  // namespace vorn::shell
