/*
 * Tests how sandbox-mode environment overrides are filtered: override_allowed decides per address,
 * env_opt reads one variable, and setup_config combines them into the service configuration. Every
 * test reads its variables from a fake lookup built by env_of rather than from the process
 * environment.
 */
#include "overrides.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::app {
namespace {

TEST(OverrideAllowed, OnlyLoopbackHostsInSandboxMode) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/some/path", true},
        {"https://localhost", true},
        {"http://LOCALHOST:1/", true},
        {"http://[::1]:9000", true},
        {"http://%6cocalhost/", true},
        {"http://[::2]", false},
        {"ftp://127.0.0.1", true},
        {"https://api.example.com", false},
        {"http://127.0.0.2", false},
        {"http://localhost.example.com", false},
        {"http://user@evil.com#@127.0.0.1", false},
        {"127.0.0.1:8080", false},
        {"not a url", false},
        {"", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(override_allowed(true, c.address), c.allowed) << c.address;
        // Outside sandbox mode every address is refused, the loopback ones included.
        EXPECT_FALSE(override_allowed(false, c.address)) << c.address;
    }
}

// Builds an EnvLookup over a moved-in map: names not in the map read as unset, which differs from
// a variable set to the empty string.
service::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(EnvOpt, SetValidTextOnlyWhenAllowed) {
    // The BAD value is two bytes that are not valid UTF-8, so env_opt drops it as if it were
    // unset.
    auto env = env_of({{"A", "x"}, {"EMPTY", ""}, {"BAD", std::string("\xff\xfe", 2)}});
    EXPECT_EQ(env_opt(env, "A", true), "x");
    EXPECT_EQ(env_opt(env, "EMPTY", true), "");
    EXPECT_EQ(env_opt(env, "A", false), std::nullopt);
    EXPECT_EQ(env_opt(env, "BAD", true), std::nullopt);
    EXPECT_EQ(env_opt(env, "MISSING", true), std::nullopt);
}

service::LauncherPaths sandbox_paths(bool sandbox) {
    // The fourth field is the sandbox flag.
    return {"/tmp/x/home", "/tmp/x/.codex", "/tmp/x/.claude", sandbox};
}

TEST(SetupConfig, SandboxOverridesApplyOnlyToLoopbackAddresses) {
    auto env = env_of({{"VORN_ORIGIN", "http://127.0.0.1:4000"},
                       {"VORN_STATUS_URL", "https://status.example.com/api/status"},
                       {"VORN_RELEASE_BASE_URL", "  http://files.example.com/rel//  "},
                       {"VORN_LAUNCHER_ISOLATE_CODEX", "1"},
                       {"VORN_CODEX_PACKAGE_DIR", "/tmp/pk"}});
    // The install directory makes /opt/vorn/codex-package the first package folder; the folder
    // named by VORN_CODEX_PACKAGE_DIR follows it, marked as coming from the environment.
    auto c = setup_config(env, sandbox_paths(true), "1.2.3", std::filesystem::path("/opt/vorn"), nullptr);
    EXPECT_EQ(c.service.origin, "http://127.0.0.1:4000");
    EXPECT_EQ(c.service.status_url, std::string(kDefaultStatusUrl));  // not loopback: refused
    EXPECT_EQ(c.shop_url, "http://127.0.0.1:4000/shop");
    // Surrounding spaces and trailing slashes are stripped from the release base.
    EXPECT_EQ(c.service.release_base, "http://files.example.com/rel");  // any address in sandbox mode
    ASSERT_TRUE(c.service.isolate_codex.has_value());
    // The value 1 yields an isolation setting that is present but empty.
    EXPECT_TRUE(c.service.isolate_codex->empty());
    ASSERT_EQ(c.service.package_dirs.size(), 2u);
    EXPECT_EQ(c.service.package_dirs[0].folder, "/opt/vorn/codex-package");
    EXPECT_TRUE(c.service.package_dirs[1].from_env);
    EXPECT_NE(c.service.secret_store, nullptr);

    // Outside sandbox mode, and with no install directory, every override is ignored and the
    // defaults stand.
    auto outside = setup_config(env, sandbox_paths(false), "1.2.3", std::nullopt, nullptr);
    EXPECT_EQ(outside.service.origin, std::string(kDefaultOrigin));
    EXPECT_EQ(outside.shop_url, std::string(kDefaultShopUrl));
    EXPECT_EQ(outside.service.release_base, std::string(kDefaultReleaseBase));
    EXPECT_FALSE(outside.service.isolate_codex.has_value());
    EXPECT_TRUE(outside.service.package_dirs.empty());
}

TEST(SetupConfig, EmptyStatusAddressMeansNoStatusPageAndDefaultOriginHasNoShop) {
    auto env = env_of({{"VORN_STATUS_URL", ""}, {"VORN_ORIGIN", "https://elsewhere.example"}});
    auto c = setup_config(env, sandbox_paths(true), "1", std::nullopt, nullptr);
    EXPECT_EQ(c.service.status_url, "");
    // The origin override is refused because it is not loopback, and with the default origin no
    // shop address is given.
    EXPECT_EQ(c.service.origin, std::string(kDefaultOrigin));
    EXPECT_EQ(c.shop_url, std::nullopt);
    EXPECT_EQ(c.service.release_base, std::nullopt);  // unset in sandbox mode
}

}  // namespace
}  // namespace vorn::app
