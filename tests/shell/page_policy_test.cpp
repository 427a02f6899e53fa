// What the window lets its page do, as tables.
#include "shell/page_policy.hpp"

#include <gtest/gtest.h>

namespace vorn::shell {
namespace {

TEST(PagePolicy, OnlyTheAppOriginIsTheApp) {
    struct Case {
        std::string_view uri;
        bool app;
    };
    const Case cases[] = {
        {"vorn://app", true},         {"vorn://app/", true},           {"vorn://app/index.html", true},
        {"vorn://app/assets/x.js", true}, {"vorn://application/", false}, {"vorn://app.evil/", false},
        {"vorn://appx", false},       {"VORN://app/", false},          {"https://app/", false},
        {"", false},                  {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
}

// Every occurrence is replaced, and the inserted nonce is not scanned again, so a nonce containing
// the placeholder comes out verbatim; text without one is returned unchanged.
TEST(PagePolicy, StyleNonceReplacesEveryPlaceholder) {
    EXPECT_EQ(with_style_nonce("<style nonce=\"__VORN_STYLE_NONCE__\"></style>", "abc"), "<style nonce=\"abc\"></style>");
    EXPECT_EQ(with_style_nonce("__VORN_STYLE_NONCE__ __VORN_STYLE_NONCE__", "n"), "n n");
    // A nonce that happens to contain the placeholder is not replaced again.
    EXPECT_EQ(with_style_nonce("__VORN_STYLE_NONCE__", "x__VORN_STYLE_NONCE__"), "x__VORN_STYLE_NONCE__");
    EXPECT_EQ(with_style_nonce("no placeholder", "n"), "no placeholder");
}

// A command is answered only when the token equals the window's "secret" and the page is an app
// address; either condition alone is refused.
TEST(PagePolicy, CommandsAreAnsweredForTheTokenOnTheAppPage) {
    struct Case {
        // nullopt is a message with no token at all, refused like an empty or wrong one.
        std::optional<std::string_view> token;
        std::string_view page;
        bool answered;
    };
    const Case cases[] = {
        {"secret", "vorn://app/index.html", true},
        {"secret", "https://example.com/", false},
        {"secret", "", false},
        {"other", "vorn://app/index.html", false},
        {"", "vorn://app/index.html", false},
        {std::nullopt, "vorn://app/index.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answers_command(c.token, "secret", c.page), c.answered) << c.token.value_or("<none>") << " " << c.page;
    }
}

// A new window never loads inside; it goes to the browser only for a web address with a user
// gesture and no pending test load. Otherwise, app addresses and about:blank load in place, and a
// pending test load turns any outside address into load_test_page. Without a gesture an outside
// address is ignored. With one, http or https in any case, mailto and tel go to the browser, while
// file, javascript and other vorn hosts are ignored.
TEST(PagePolicy, NavigationStaysInTheAppAndLinksGoToTheBrowser) {
    using enum Navigation;
    struct Case {
        NavigationRequest request;
        Navigation expected;
    };
    const Case cases[] = {
        {{.uri = "vorn://app/index.html"}, load},
        {{.uri = "about:blank"}, load},
        {{.uri = "https://example.com/"}, ignore},
        {{.uri = "https://example.com/", .user_gesture = true}, open_in_browser},
        {{.uri = "HTTPS://example.com/", .user_gesture = true}, open_in_browser},
        {{.uri = "mailto:a@example.com", .user_gesture = true}, open_in_browser},
        {{.uri = "tel:+861234", .user_gesture = true}, open_in_browser},
        {{.uri = "file:///etc/passwd", .user_gesture = true}, ignore},
        {{.uri = "javascript:alert(1)", .user_gesture = true}, ignore},
        {{.uri = "vorn://other/", .user_gesture = true}, ignore},
        {{.uri = "https://example.com/", .test_load_pending = true}, load_test_page},
        {{.uri = "vorn://app/", .test_load_pending = true}, load},
        // A new window never opens inside the program, not even for its own pages.
        {{.uri = "vorn://app/index.html", .new_window = true}, ignore},
        {{.uri = "about:blank", .new_window = true, .user_gesture = true}, ignore},
        {{.uri = "https://example.com/", .new_window = true, .user_gesture = true}, open_in_browser},
        {{.uri = "https://example.com/", .new_window = true, .test_load_pending = true}, ignore},
        {{.uri = "", .user_gesture = true}, ignore},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.request), c.expected) << c.request.uri;
}

// Only lowercase http, https, mailto and file pass. Unlike navigation, tel and an uppercase HTTPS
// are refused, as are plain, Windows and relative paths.
TEST(PagePolicy, OpenPassesAddressesAndTurnsTheRestIntoFiles) {
    for (std::string_view target : {"http://x/", "https://x/", "mailto:a@b", "file:///tmp/a.txt"}) {
        EXPECT_TRUE(is_openable_uri(target)) << target;
    }
    for (std::string_view target : {"/tmp/a.txt", "C:\\a.txt", "tel:1", "HTTPS://x/", "relative/path"}) {
        EXPECT_FALSE(is_openable_uri(target)) << target;
    }
}

}  // namespace
}  // namespace vorn::shell
