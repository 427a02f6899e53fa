// The embedded front end as the window serves it: which file an address
// names, and each file with its type, policy and style nonce.
#include "shell/app_content.hpp"

#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/page_policy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorn::shell {
namespace {

// A std::string copy so the cases can append to the origin with +.
const std::string kOrigin(kAppOrigin);

// Only addresses that begin with the app origin followed by the end or "/" are accepted; query and
// fragment are dropped and the bare origin maps to "/". A query straight after the origin, or a
// host that only starts with the origin's text, is refused.
TEST(AppContent, TheAddressNamesThePath) {
    struct Case {
        std::string uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {kOrigin, "/"},
        {kOrigin + "/", "/"},
        {kOrigin + "/index.html", "/index.html"},
        {kOrigin + "/index.html?demo=ready#top", "/index.html"},
        {kOrigin + "/assets/index-1a2b.js#x", "/assets/index-1a2b.js"},
        {kOrigin + "/?q", "/"},
        {kOrigin + "?q", std::nullopt},
        {kOrigin + ".evil/index.html", std::nullopt},
        {"https://elsewhere.test/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_path_of(c.uri), c.path) << c.uri;
}

// For both page paths the style placeholder is replaced by a style tag carrying the nonce. The
// page's policy equals content_security_policy for that same nonce.
TEST(AppContent, ThePageCarriesTheNonceItsPolicyNames) {
    for (std::string_view path : {"/", "/index.html"}) {
        auto page = app_file(path, "bm9uY2U=");
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->mime, "text/html; charset=utf-8");
        EXPECT_EQ(page->body.find(kStylePlaceholder), std::string::npos);
        EXPECT_NE(page->body.find(R"(<style nonce="bm9uY2U=">)"), std::string::npos);
        EXPECT_EQ(page->policy, content_security_policy("bm9uY2U="));
        EXPECT_NE(page->policy.find("'nonce-bm9uY2U='"), std::string::npos);
    }
    // Headers are joined with CRLF, with no trailing CRLF, and always include no-store.
    EXPECT_EQ(app_file_headers(AppFile{"text/css; charset=utf-8", "default-src 'self'", "body"}),
              "Content-Type: text/css; charset=utf-8\r\nContent-Security-Policy: default-src 'self'\r\n"
              "Cache-Control: no-store");
}

// Every embedded asset is served under its own path with its own type. Any path not exactly in the
// table is refused, including a different case, a trailing "/" and "..".
TEST(AppContent, EveryEmbeddedFileIsServedWholeAndNothingElse) {
    ASSERT_GT(asset_count(), 0u);
    for (std::size_t i = 0; i < asset_count(); ++i) {
        const EmbeddedAsset& asset = asset_at(i);
        auto file = app_file(asset.path, "n");
        ASSERT_TRUE(file) << asset.path;
        EXPECT_EQ(file->mime, asset.mime) << asset.path;
        // Only the page carries placeholders; every other file is its bytes as built.
        if (std::string_view(asset.path) != "/index.html") {
            EXPECT_EQ(file->body, unpack_asset(asset).value()) << asset.path;
        }
    }
    for (std::string_view missing : {"/nope.html", "/assets/", "/index.html/", "/INDEX.HTML", "/../index.html"}) {
        EXPECT_FALSE(app_file(missing, "n")) << missing;
    }
}

// Twenty calls must give twenty distinct nonces, each at least 22 characters long. None may
// contain a quote, double quote, space or semicolon, any of which could end the nonce inside the
// policy or the attribute.
TEST(AppContent, EachLoadGetsAFreshNonce) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string nonce = fresh_style_nonce();
        EXPECT_GE(nonce.size(), 22u);
        EXPECT_EQ(nonce.find_first_of("'\" ;"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace vorn::shell
