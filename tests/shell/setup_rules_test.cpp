/*
 * Checks how environment variables may override the app's setup: which addresses count as
 * loopback, how a single variable is read, how the release base and update endpoint are formed,
 * and what setup_config assembles. env_of turns a map into an EnvLookup. setup_for calls
 * setup_config with fixed launcher paths, so only the sandbox flag, the environment and the
 * resource folder change between cases. Outside sandbox mode every override is ignored.
 */
#include "overrides.hpp"
#include "shell/setup_rules.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace vorn;
using namespace vorn::shell;

namespace {

// The map is moved into the lambda, so the lookup owns its copy; a missing name gives nullopt and
// a set one, even empty, gives its value.
service::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The fourth LauncherPaths field is the sandbox flag; the paths and version "0.7.0" stay fixed.
app::SetupConfig setup_for(bool sandbox, const service::EnvLookup& env,
                           const std::optional<std::filesystem::path>& resource_dir) {
    service::LauncherPaths paths{"/tmp/vorn-app", "/tmp/vorn-codex", "/tmp/vorn-claude", sandbox};
    return app::setup_config(env, paths, "0.7.0", resource_dir, nullptr);
}

TEST(OverrideAllowed, OnlyLoopbackHostsInSandboxMode) {
    struct Case {
        bool sandbox;
        const char* address;
        bool allowed;
    } cases[] = {
        {true, "http://127.0.0.1:8080/api", true},
        {true, "http://localhost", true},
        {true, "https://LOCALHOST:1/x?y", true},
        {true, "http://[::1]:9000/", true},
        {true, "ftp://127.0.0.1/", true},           // the scheme plays no part
        {false, "http://127.0.0.1:8080/", false},   // never outside sandbox mode
        {true, "http://127.0.0.2/", false},
        {true, "http://localhost.example.com/", false},
        {true, "http://user@evil.example/", false},
        {true, "https://api.vorn.ai", false},
        {true, "127.0.0.1:8080", false},  // no scheme: not an absolute URL with a host
        {true, "mailto:localhost", false},
        {true, "http://", false},
        {true, "", false},
        {true, "not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::override_allowed(c.sandbox, c.address), c.allowed) << c.address << " sandbox=" << c.sandbox;
    }
}

// A value comes back only when the flag allows it and the variable is set to valid text; an empty
// value stays "", while the bytes \xff\xfe, an unset name or a false flag give nullopt.
TEST(EnvOpt, SetValuesOnlyWhenAllowedAndValidText) {
    auto env = env_of({{"A", "x"}, {"EMPTY", ""}, {"BAD", "\xff\xfe"}});
    EXPECT_EQ(app::env_opt(env, "A", true), "x");
    EXPECT_EQ(app::env_opt(env, "EMPTY", true), "");
    EXPECT_EQ(app::env_opt(env, "A", false), std::nullopt);
    EXPECT_EQ(app::env_opt(env, "BAD", true), std::nullopt);
    EXPECT_EQ(app::env_opt(env, "MISSING", true), std::nullopt);
}

// Outside sandbox mode the built-in base is used whatever the variable holds. In sandbox mode the
// variable is trimmed of surrounding blanks and trailing slashes, and any host is kept. If nothing
// is left, the result is nullopt rather than the default.
TEST(ReleaseBaseUrl, SandboxTakesTheVariableTrimmedElseTheBuiltInBase) {
    struct Case {
        bool sandbox;
        std::optional<std::string> variable;
        std::optional<std::string> expected;
    } cases[] = {
        {false, "http://127.0.0.1:1/r", std::string(app::kDefaultReleaseBase)},  // ignored outside sandbox mode
        {true, std::nullopt, std::nullopt},                                  // unset counts as empty
        {true, "", std::nullopt},
        {true, "  \t ", std::nullopt},
        {true, "///", std::nullopt},
        {true, " https://cdn.example.com/rel/// ", "https://cdn.example.com/rel"},  // any host in sandbox mode
        {true, "http://127.0.0.1:4000/r/", "http://127.0.0.1:4000/r"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        if (c.variable) vars["VORN_RELEASE_BASE_URL"] = *c.variable;
        EXPECT_EQ(app::release_base_url(env_of(vars), c.sandbox), c.expected) << c.variable.value_or("(unset)");
    }
}

TEST(UpdateEndpoint, NeedsABaseAnAllowedAddressAndAKey) {
    struct Case {
        std::optional<std::string> base;
        bool sandbox;
        bool key;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://rel.example.com/vorn-codex", false, true, "https://rel.example.com/vorn-codex/latest.json"},
        {"https://rel.example.com/vorn-codex", false, false, std::nullopt},  // no key, no endpoint
        {"http://rel.example.com/vorn-codex", false, true, std::nullopt},    // plain http outside sandbox
        {"http://127.0.0.1:5000/r", false, true, std::nullopt},
        {"http://127.0.0.1:5000/r", true, true, "http://127.0.0.1:5000/r/latest.json"},
        {"http://localhost:5000", true, true, "http://localhost:5000/latest.json"},
        {"https://rel.example.com/vorn-codex", true, true, std::nullopt},  // sandbox: loopback only
        {"http://[::1]:5000", true, true, std::nullopt},                   // only the two named hosts
        {"not a url", true, true, std::nullopt},
        {std::nullopt, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_endpoint(c.base, c.sandbox, c.key), c.expected)
            << c.base.value_or("(none)") << " sandbox=" << c.sandbox << " key=" << c.key;
    }
}

// Every override is set, even an empty status address, yet outside sandbox mode each field keeps
// its built-in value, and the only package folder is the resource folder's codex-package.
TEST(SetupInputs, OutsideSandboxModeEveryOverrideIsIgnored) {
    auto env = env_of({{"VORN_ORIGIN", "http://127.0.0.1:1"},
                       {"VORN_STATUS_URL", ""},
                       {"VORN_SHOP_URL", "http://127.0.0.1:2"},
                       {"VORN_CODEX_PACKAGE_DIR", "/pkgs"},
                       {"VORN_LAUNCHER_ISOLATE_CODEX", "1"},
                       {"VORN_PACKAGE_MIRROR_URL", "https://pan.example.com/s/x"},
                       {"VORN_RELEASE_BASE_URL", "http://127.0.0.1:3"}});
    auto setup = setup_for(false, env, std::filesystem::path("/opt/vorn"));
    const auto& in = setup.service;
    EXPECT_EQ(in.origin, service::kBuiltInOrigin);
    EXPECT_EQ(in.status_url, std::string(app::kDefaultStatusUrl));
    EXPECT_EQ(setup.shop_url, std::string(app::kDefaultShopUrl));
    ASSERT_EQ(in.package_dirs.size(), 1u);
    EXPECT_EQ(in.package_dirs[0], (service::PackageDir{"/opt/vorn/codex-package", false}));
    EXPECT_FALSE(in.isolate_codex);
    EXPECT_FALSE(in.mirror);
    EXPECT_EQ(in.release_base, std::string(app::kDefaultReleaseBase));
}

// Each case sets one variable in sandbox mode. A loopback origin is taken, and the shop becomes
// the origin plus "shop" with a single slash. A remote origin is ignored and leaves no shop. An
// empty status address means no status page, while a remote one keeps the default. The shop
// address loses its trailing slashes, and isolation turns on only for exactly "1".
TEST(SetupInputs, SandboxOverridesFollowTheirRules) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string origin;
        std::optional<std::string> status;
        std::optional<std::string> shop;
        bool isolated;
    } cases[] = {
        // Loopback origin over http with a port is taken; the shop follows it.
        {{{"VORN_ORIGIN", "http://127.0.0.1:8080"}}, "http://127.0.0.1:8080", std::string(app::kDefaultStatusUrl),
         "http://127.0.0.1:8080/shop", false},
        // Another host is ignored; with the default origin there is no shop.
        {{{"VORN_ORIGIN", "https://evil.example"}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), std::nullopt, false},
        // An origin ending in "/" gives one slash before "shop".
        {{{"VORN_ORIGIN", "http://localhost:9/"}}, "http://localhost:9/", std::string(app::kDefaultStatusUrl),
         "http://localhost:9/shop", false},
        // Empty status address: no status page; a non-loopback one keeps the default.
        {{{"VORN_STATUS_URL", ""}}, std::string(service::kBuiltInOrigin), "", std::nullopt, false},
        {{{"VORN_STATUS_URL", "https://status.example/api"}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), std::nullopt, false},
        {{{"VORN_SHOP_URL", "http://127.0.0.1:7///"}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), "http://127.0.0.1:7", false},
        {{{"VORN_LAUNCHER_ISOLATE_CODEX", "1"}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), std::nullopt, true},
        {{{"VORN_LAUNCHER_ISOLATE_CODEX", "true"}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), std::nullopt, false},
        {{{"VORN_LAUNCHER_ISOLATE_CODEX", "01"}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), std::nullopt, false},
        {{{"VORN_LAUNCHER_ISOLATE_CODEX", "1 "}}, std::string(service::kBuiltInOrigin),
         std::string(app::kDefaultStatusUrl), std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto setup = setup_for(true, env_of(c.vars), std::nullopt);
        const auto& in = setup.service;
        // Each case sets exactly one variable, so the first map entry names it.
        std::string label = c.vars.begin()->first + "=" + c.vars.begin()->second;
        EXPECT_EQ(in.origin, c.origin) << label;
        EXPECT_EQ(in.status_url, c.status) << label;
        EXPECT_EQ(setup.shop_url, c.shop) << label;
        EXPECT_EQ(in.isolate_codex.has_value(), c.isolated) << label;
        if (c.isolated) {
            // Isolation turned on by "1" is an engaged but empty value.
            EXPECT_TRUE(in.isolate_codex->empty());
        }
        EXPECT_TRUE(in.package_dirs.empty()) << label;  // no resource folder
    }
}

// The resource folder's codex-package comes first with false, and the variable's folder second
// with true; the mirror address and code are taken as given.
TEST(SetupInputs, SandboxPackageFolderAndMirrorComeFromTheEnvironment) {
    auto setup = setup_for(true,
                                   env_of({{"VORN_CODEX_PACKAGE_DIR", "/tmp/pkgs"},
                                           {"VORN_PACKAGE_MIRROR_URL", "https://pan.example.com/s/x"},
                                           {"VORN_PACKAGE_MIRROR_CODE", "ab12"}}),
                                   std::filesystem::path("/res"));
    const auto& in = setup.service;
    ASSERT_EQ(in.package_dirs.size(), 2u);
    EXPECT_EQ(in.package_dirs[0], (service::PackageDir{"/res/codex-package", false}));
    EXPECT_EQ(in.package_dirs[1], (service::PackageDir{"/tmp/pkgs", true}));
    ASSERT_TRUE(in.mirror);
    EXPECT_EQ(in.mirror->url, "https://pan.example.com/s/x");
    EXPECT_EQ(in.mirror->code, "ab12");
}

}  // namespace
