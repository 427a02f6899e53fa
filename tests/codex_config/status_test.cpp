/*
 * Checks how the config reader turns config.toml text into a status: which provider is chosen,
 * whether it counts as the service's own configuration, the masked key and the Chinese-locale
 * flag. It feeds both fixture files read from VORN_TEST_DATA/codex-config and inline TOML strings
 * to parse_codex_status. It also runs read_codex_status on real files to check missing, invalid
 * and wrongly encoded input. Separate tests pin the loopback address rules of
 * configured_bridge_port, the lookup done by configured_bearer_token and the output shape of
 * mask_secret.
 */
#include "codex_config/status.hpp"

#include "fakes/temp_dir.hpp"

#include "fakes/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vorn::codex_config {
namespace {

using service::Effort;

// Reads a named file from the codex-config folder under the directory that VORN_TEST_DATA names at
// build time.
std::string fixture(const char* name) {
    return vorn::testing::read_file(std::string(VORN_TEST_DATA) + "/codex-config/" + name);
}

// The same provider values must come out whether the file uses full [section] headers, nested
// inline tables or dotted keys.
TEST(CodexStatus, ReadsTheServiceConfigurationWrittenInAnyTableForm) {
    struct Case {
        const char* file;
        const char* base_url;
        const char* hint;
        bool chinese;
    };
    // The dotted case expects base_url with its surrounding spaces, so the reader returns the
    // string as written and does not trim it.
    const Case cases[] = {
        {"commented.toml", "http://127.0.0.1:17861/v1", "sk-\u20261234", true},
        {"inline.toml", "http://localhost:17862", "sk-\u2026xyz9", true},  // ZH-hk counts
        {"dotted.toml", " http://127.0.0.1:17863/v1 ", "sk-\u2026tted", false},  // one letter does not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto status = parse_codex_status(fixture(c.file));
        EXPECT_TRUE(status.exists);
        EXPECT_FALSE(status.error.has_value());
        EXPECT_TRUE(status.is_vorn);
        EXPECT_EQ(status.provider, "vorn");
        EXPECT_EQ(status.base_url, c.base_url);
        EXPECT_EQ(status.key_hint, c.hint);
        EXPECT_EQ(status.chinese, c.chinese);
    }
    // Model and effort are checked on one fixture only, because they are set only in
    // commented.toml.
    const auto commented = parse_codex_status(fixture("commented.toml"));
    EXPECT_EQ(commented.model, "gpt-5");
    EXPECT_EQ(commented.effort, Effort::high);
}

// is_vorn needs the lowercase provider name "vorn", a string bearer token and a provider table
// reached through tables, not arrays. Effort is taken only from an exact lowercase string.
TEST(CodexStatus, ValuesThatAreNotTheServiceConfiguration) {
    struct Case {
        const char* label;
        const char* text;
        bool is_vorn;
        std::optional<std::string> provider;
        std::optional<Effort> effort;
        bool chinese;
    };
    const Case cases[] = {
        {"capital V", "model_provider = \"Vorn\"\n[model_providers.Vorn]\nbase_url = \"x\"\nexperimental_bearer_token = \"k\"\n",
         false, "Vorn", std::nullopt, false},
        {"no token", "model_provider = \"vorn\"\n[model_providers.vorn]\nbase_url = \"x\"\n", false, "vorn",
         std::nullopt, false},
        {"token is a number", "model_provider = \"vorn\"\n[model_providers.vorn]\nbase_url = \"x\"\nexperimental_bearer_token = 5\n",
         false, "vorn", std::nullopt, false},
        {"provider in an array is not followed", "model_provider = \"vorn\"\nmodel_providers = [{vorn = {base_url = \"x\", experimental_bearer_token = \"k\"}}]\n",
         false, "vorn", std::nullopt, false},
        {"effort with capital", "model_reasoning_effort = \"High\"\n", false, std::nullopt, std::nullopt, false},
        {"effort not a string", "model_reasoning_effort = 3\n", false, std::nullopt, std::nullopt, false},
        {"xhigh", "model_reasoning_effort = \"xhigh\"\n", false, std::nullopt, Effort::xhigh, false},
        {"locale zh-TW", "[desktop]\nlocaleOverride = \"zh-TW\"\n", false, std::nullopt, std::nullopt, true},
        {"locale en", "[desktop]\nlocaleOverride = \"en\"\n", false, std::nullopt, std::nullopt, false},
        {"empty file", "", false, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto status = parse_codex_status(c.text);
        EXPECT_TRUE(status.exists);
        EXPECT_FALSE(status.error.has_value());
        EXPECT_EQ(status.is_vorn, c.is_vorn);
        EXPECT_EQ(status.provider, c.provider);
        EXPECT_EQ(status.effort, c.effort);
        EXPECT_EQ(status.chinese, c.chinese);
        // When the file is not the service's configuration, base_url and key_hint stay empty even
        // if the file holds them, as in the "capital V" case with base_url "x".
        if (!c.is_vorn) {
            EXPECT_FALSE(status.base_url.has_value());
            EXPECT_FALSE(status.key_hint.has_value());
        }
    }
}

TEST(CodexStatus, ReadsTheFileAndReportsWhyItCannotBeUsed) {
    testing::TempDir home;
    EXPECT_EQ(read_codex_status(home.path()), CodexStatus{});  // missing: exists false, no error

    // Binary mode and an explicit size write the bytes unchanged: a byte order mark, CR LF line
    // ends and embedded zero bytes all survive.
    auto write = [&](std::string_view bytes) {
        std::ofstream(home / "config.toml", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    write(fixture("invalid.toml"));
    auto invalid = read_codex_status(home.path());
    EXPECT_TRUE(invalid.exists);
    ASSERT_TRUE(invalid.error.has_value());
    // The parse error must name the failing line and carry no trailing newline or space, so it can
    // be shown as it is.
    EXPECT_NE(invalid.error->find("line 2"), std::string::npos) << *invalid.error;
    EXPECT_FALSE(invalid.error->ends_with("\n") || invalid.error->ends_with(" "));
    EXPECT_FALSE(invalid.model.has_value());

    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the embedded zero bytes. A plain char pointer
    // would end at the first zero.
    write("\xFF\xFE" "m\0=\0\"\0x\0\"\0"s);
    auto utf16 = read_codex_status(home.path());
    // UTF-16 input gives exactly kEncodingError, never a parse error, and is never treated as the
    // service's configuration.
    EXPECT_EQ(utf16.error, std::string(kEncodingError));
    EXPECT_FALSE(utf16.is_vorn);

    // A UTF-8 byte order mark and CR LF line ends are accepted without error.
    write("\xEF\xBB\xBF" "model = \"gpt-5\"\r\nmodel_provider = \"vorn\"\r\n");
    auto bom = read_codex_status(home.path());
    EXPECT_FALSE(bom.error.has_value());
    EXPECT_EQ(bom.model, "gpt-5");
}

TEST(ConfiguredBridgePort, ReadsOnlyPlainLoopbackAddresses) {
    const std::string origin = "https://api.vorn.ai";
    struct Case {
        const char* base_url;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:17861/v1", 17861},
        {"http://localhost:17862", 17862},
        {"  http://127.0.0.1:17863/v1\t", 17863},
        {"http://127.0.0.1:+17861/v1", 17861},
        {"http://127.0.0.1:0/v1", 0},
        {"http://127.0.0.1:65535", 65535},
        {"http://127.0.0.1:65536/v1", std::nullopt},
        {"http://127.0.0.1:99999/v1", std::nullopt},
        {"http://127.0.0.1/v1", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://127.0.0.1:+/v1", std::nullopt},
        {"http://127.0.0.1:-1/v1", std::nullopt},
        {"http://127.0.0.1:17861?x=1/v1", std::nullopt},
        {"http://127.0.0.1:17861#v1", std::nullopt},
        {"https://127.0.0.1:17861/v1", std::nullopt},
        {"http://[::1]:17861/v1", std::nullopt},
        {"http://LOCALHOST:17861/v1", std::nullopt},
        {"http://example.com:17861/v1", std::nullopt},
        {"https://api.vorn.ai/v1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        // Only is_vorn and base_url are set, so nothing else in the status can change the result.
        CodexStatus status;
        status.is_vorn = true;
        status.base_url = c.base_url;
        EXPECT_EQ(configured_bridge_port(origin, status), c.port);
    }
    // The service's own address is never a bridge, even on a loopback origin.
    CodexStatus direct;
    direct.is_vorn = true;
    direct.base_url = "http://127.0.0.1:17861/v1";
    EXPECT_EQ(configured_bridge_port("http://127.0.0.1:17861", direct), std::nullopt);
    // Even a valid loopback address gives no port once the status is not the service's
    // configuration.
    direct.is_vorn = false;
    EXPECT_EQ(configured_bridge_port(origin, direct), std::nullopt);
}

// configured_bearer_token works from raw text. It needs model_provider to be "vorn" and a token in
// that provider's table, but no base_url. Text that fails to parse gives no token.
TEST(ConfiguredBearerToken, NeedsTheServiceProviderButNoAddress) {
    EXPECT_EQ(configured_bearer_token(fixture("commented.toml")), "sk-abcdefgh1234");
    EXPECT_EQ(configured_bearer_token("model_provider = \"vorn\"\n[model_providers.vorn]\nexperimental_bearer_token = \"sk-1\"\n"),
              "sk-1");
    EXPECT_EQ(configured_bearer_token("model_provider = \"other\"\n[model_providers.vorn]\nexperimental_bearer_token = \"sk-1\"\n"),
              std::nullopt);
    EXPECT_EQ(configured_bearer_token(fixture("invalid.toml")), std::nullopt);
}

// The output always starts with "sk-" and an ellipsis, whatever the key's own prefix. After that
// come the key's last four code points, or the whole key when it is shorter, so a multi-byte
// character is never cut in half.
TEST(MaskSecret, KeepsPrefixEllipsisAndLastFourCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"sk-abcdefgh1234", "sk-\u20261234"},
        {"abc", "sk-\u2026abc"},
        {"", "sk-\u2026"},
        {"xx-\u5bc6\u94a5\u5bc6\u94a5z", "sk-\u2026\u94a5\u5bc6\u94a5z"},  // characters, not bytes
        {"1234", "sk-\u20261234"},
    };
    for (const auto& [key, hint] : cases) EXPECT_EQ(mask_secret(key), hint) << key;
}

}  // namespace
}  // namespace vorn::codex_config
