/*
 * Tests the provider setup: apply_codex_config rewrites config.toml and records baseline.json
 * inside a temporary folder, write_provider_config turns ProviderSettings into config text,
 * check_provider_settings and validate_base_url refuse bad input, visit_codex_baseline reads
 * records back, and write_locale_override sets desktop.localeOverride. Golden files under the test
 * data are compared after the catalog place and saved_at are normalised, so the same goldens hold
 * on every system. Each case starts from bridge_settings and changes one field, so each refusal
 * comes from that field alone.
 */
#include "codex_config/provider.hpp"

#include "codex_config/status.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"
#include "util/path_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace vorn::codex_config {
namespace {
namespace fs = std::filesystem;

// VORN_TEST_DATA must be defined when compiling, as the folder that holds the fixtures.
const fs::path kData = fs::path(VORN_TEST_DATA) / "codex-config";

// Where the catalog is named to be, absolute on each system (nothing is
// written there). Windows' own form, under a user named in Chinese, must come
// out of TOML exactly as it went in.
#ifdef _WIN32
const fs::path kCatalog = fs::path(u8"C:\\Users\\张三\\.codex\\vorn-model-catalog.json");
#else
// Here the place already has its POSIX form, so with_posix_catalog replaces the text with itself.
const fs::path kCatalog = "/home/u/.codex/vorn-model-catalog.json";
#endif

// The goldens show the catalog's place in its POSIX form.
std::string with_posix_catalog(std::string text) {
    // Searches for the quoted form as toml_basic_string writes it, since that is what appears in
    // config.toml, not the raw path.
    const std::string written = toml_basic_string(util::path_to_utf8(kCatalog));
    const std::string shown = "\"/home/u/.codex/vorn-model-catalog.json\"";
    // Moving on by shown.size() steps past the replacement, so text that was just put in is never
    // searched again.
    for (std::size_t at = 0; (at = text.find(written, at)) != std::string::npos; at += shown.size())
        text.replace(at, written.size(), shown);
    return text;
}

// Every field passes the checks; tests copy this and change a single field.
ProviderSettings bridge_settings(bool chinese) {
    ProviderSettings s;
    s.base_url = "http://127.0.0.1:17861/v1";
    s.key = "sk-vorntestkey0001";
    s.model = "claude-sonnet-4-5";
    s.catalog_path = kCatalog;
    s.effort = service::Effort::high;
    s.chinese = chinese;
    return s;
}

// saved_at is the clock's; the goldens hold 0 in its place.
std::string without_time(const std::string& baseline) {
    // Only a saved_at followed by digits is rewritten, so a missing or quoted saved_at still fails
    // the comparison.
    return std::regex_replace(baseline, std::regex(R"("saved_at": [0-9]+)"), R"("saved_at": 0)");
}

// Each test gets its own temporary folder; codex_home is created only when something writes there,
// which SettingsAreCheckedBeforeAnyWrite relies on.
class ApplyCodexConfig : public ::testing::Test {
protected:
    vorn::testing::TempDir dir;
    service::LauncherPaths paths{dir / "app", dir / "codex", dir / "claude", true};
    fs::path config() const { return paths.codex_home / "config.toml"; }
    fs::path baseline() const { return paths.app_home / "baseline.json"; }
};

// Golden writes: each fixture with its exact new text and baseline.json. Set
// VORN_UPDATE_GOLDENS=1 to rewrite the expected files after a deliberate change.
TEST_F(ApplyCodexConfig, GoldenCorpus) {
    // rebuilt is expected only for invalid.toml, the one input that does not parse and is replaced
    // rather than edited.
    struct Case {
        const char* name;
        const char* input;  // under codex-config/, or null for no file
        bool chinese;
        bool rebuilt;
    } cases[] = {
        {"missing", nullptr, false, false},
        {"missing_chinese", nullptr, true, false},
        {"commented", "commented.toml", false, false},
        {"others", "apply/others.toml", true, false},
        {"inline", "inline.toml", true, false},
        {"dotted", "dotted.toml", false, false},
        {"dotted_providers", "apply/dotted_providers.toml", false, false},
        {"bom_crlf", "apply/bom_crlf.toml", false, false},
        {"locale_only", "apply/locale_only.toml", false, false},
        {"invalid", "invalid.toml", false, true},
    };
    // In update mode the goldens are written just before the comparisons, so that run passes
    // trivially and the diff is reviewed in the data files.
    const bool update = std::getenv("VORN_UPDATE_GOLDENS") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps one case's backups and record from changing the next.
        vorn::testing::TempDir run;
        const service::LauncherPaths p{run / "app", run / "codex", run / "claude", true};
        if (c.input) vorn::testing::write_file(p.codex_home / "config.toml", vorn::testing::read_file(kData / c.input));

        auto outcome = apply_codex_config(p, bridge_settings(c.chinese));
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_TRUE(outcome->changed);
        EXPECT_EQ(outcome->rebuilt, c.rebuilt);
        // A backup folder is made only when a config.toml existed before the write.
        EXPECT_EQ(outcome->backup_dir.has_value(), c.input != nullptr);

        const std::string written = with_posix_catalog(vorn::testing::read_file(p.codex_home / "config.toml"));
        const std::string recorded = vorn::testing::read_file(p.app_home / "baseline.json");
        const fs::path golden = kData / "apply" / (std::string(c.name) + ".expected.toml");
        const fs::path golden_baseline = kData / "apply" / (std::string(c.name) + ".baseline.json");
        if (update) {
            vorn::testing::write_file(golden, written);
            vorn::testing::write_file(golden_baseline, without_time(recorded));
        }
        EXPECT_EQ(written, vorn::testing::read_file(golden));
        EXPECT_EQ(without_time(recorded), vorn::testing::read_file(golden_baseline));
        // The written text must be recognised by the status parser as the service's setup.
        EXPECT_TRUE(parse_codex_status(read_config_text(p.codex_home / "config.toml")->text).is_vorn);

        // A second run finds nothing to do and keeps the record.
        auto again = apply_codex_config(p, bridge_settings(c.chinese));
        // The second run sees the same settings on its own output and must report no change.
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_FALSE(again->changed);
        // The record is compared byte for byte, saved_at included, so an unchanged run must not
        // rewrite it.
        EXPECT_EQ(vorn::testing::read_file(p.app_home / "baseline.json"), recorded);
    }
}

TEST_F(ApplyCodexConfig, BaselineOfAModelOnlyFile) {
    vorn::testing::write_file(config(), "model = \"gpt-5\"\n");
    ASSERT_TRUE(apply_codex_config(paths, bridge_settings(false)).has_value());
    // All seven taken-over keys are recorded in sorted order: absent ones as null, a present one
    // as its TOML source with the quotes escaped into JSON.
    EXPECT_EQ(without_time(vorn::testing::read_file(baseline())),
              "{\n  \"schema\": 1,\n  \"saved_at\": 0,\n  \"root\": {\n    \"forced_login_method\": null,\n"
              "    \"model\": \"\\\"gpt-5\\\"\",\n    \"model_catalog_json\": null,\n    \"model_provider\": null,\n"
              "    \"model_reasoning_effort\": null,\n    \"profile\": null,\n    \"review_model\": null\n  }\n}");
    const auto visited = visit_codex_baseline(paths.app_home);
    ASSERT_TRUE(visited.has_value());
    EXPECT_EQ(visited->root.size(), 7u);
    // Encoding the read record gives back exactly the file's bytes.
    EXPECT_EQ(encode_codex_baseline(*visited), vorn::testing::read_file(baseline()));
}

TEST_F(ApplyCodexConfig, RecordIsRemadeWhenTheUserMovedAwayOrItIsGone) {
    vorn::testing::write_file(config(), "model = \"gpt-5\"\n");
    ASSERT_TRUE(apply_codex_config(paths, bridge_settings(false)).has_value());

    // The service's file without a record: the record says nothing was known.
    fs::remove(baseline());
    // A different model makes the second run change the file, which is already the service's and
    // now has no record.
    auto settings = bridge_settings(false);
    settings.model = "gpt-5.1";
    ASSERT_TRUE(apply_codex_config(paths, settings).has_value());
    auto visited = visit_codex_baseline(paths.app_home);
    ASSERT_TRUE(visited.has_value());
    // The file was already the service's, so the remade record holds no keys at all.
    EXPECT_TRUE(visited->root.empty());

    // The user switched the provider by hand: that moment's values are recorded.
    std::string text = vorn::testing::read_file(config());
    // 23 is the length of model_provider = "vorn", so only the value changes.
    text.replace(text.find("model_provider = \"vorn\""), 23, "model_provider = \"mine\"");
    vorn::testing::write_file(config(), text);
    ASSERT_TRUE(apply_codex_config(paths, bridge_settings(false)).has_value());
    visited = visit_codex_baseline(paths.app_home);
    ASSERT_TRUE(visited.has_value());
    // Index 3 is model_provider in the sorted key order seen in BaselineOfAModelOnlyFile.
    EXPECT_EQ(visited->root.at(3), (std::pair<std::string, std::optional<std::string>>("model_provider", "\"mine\"")));
}

TEST(VisitCodexBaseline, RefusesOtherRecords) {
    // Refused: empty text, a JSON array, schema 2, a missing saved_at, a non-string value, an
    // array root and text that is not JSON; a folder with no file is refused too.
    const char* bad[] = {
        "", "[]", "{\"schema\": 2, \"saved_at\": 1, \"root\": {}}", "{\"schema\": 1, \"root\": {}}",
        "{\"schema\": 1, \"saved_at\": 1, \"root\": {\"model\": 5}}", "{\"schema\": 1, \"saved_at\": 1, \"root\": []}",
        "not json",
    };
    for (const char* text : bad) {
        vorn::testing::TempDir dir;
        vorn::testing::write_file(dir / "baseline.json", text);
        EXPECT_FALSE(visit_codex_baseline(dir.path()).has_value()) << text;
    }
    vorn::testing::TempDir empty;
    EXPECT_FALSE(visit_codex_baseline(empty.path()).has_value());
}

TEST(ValidateBaseUrl, NormalisesAndRefuses) {
    struct Case {
        const char* input;
        const char* result;  // normalised address, or the error message
        bool ok;
    } cases[] = {
        {"https://api.vorn.ai", "https://api.vorn.ai/v1", true},
        {"  https://API.Vorn.ai:443/v1/  ", "https://api.vorn.ai/v1", true},
        {"https://api.vorn.ai:8443/proxy/v1", "https://api.vorn.ai:8443/proxy/v1", true},
        {"http://127.0.0.1:17861/v1", "http://127.0.0.1:17861/v1", true},
        {"http://localhost:80/v1//", "http://localhost/v1", true},
        {"http://[::1]:9/v1", "http://[::1]:9/v1", true},
        {"http://api.vorn.ai/v1", "接口地址必须使用 https。", false},
        {"ftp://api.vorn.ai/v1", "接口地址不是完整的网址。", false},
        {"api.vorn.ai/v1", "接口地址不是完整的网址。", false},
        {"https:///v1", "接口地址不是完整的网址。", false},
        {"", "接口地址不是完整的网址。", false},
        {"https://u:p@api.vorn.ai/v1", "接口地址里不能带账号、密码或参数。", false},
        {"https://api.vorn.ai/v1?x=1", "接口地址里不能带账号、密码或参数。", false},
        {"https://api.vorn.ai/v1#top", "接口地址里不能带账号、密码或参数。", false},
        {"https://api.vorn.ai/v2", "接口地址应以 /v1 结尾。", false},
    };
    for (const auto& c : cases) {
        auto got = validate_base_url(c.input);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
            EXPECT_EQ(*got, c.result) << c.input;
        } else {
            // The streamed *got is evaluated only when the assertion fails, that is, when got does
            // hold a value.
            ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
            EXPECT_EQ(got.error(), AppError::make("invalid_input", c.result)) << c.input;
        }
    }
}

TEST(WriteProviderConfig, ChecksInputsInOrder) {
    struct Case {
        const char* label;
        ProviderSettings settings;
        const char* message;
    };
    // Copies the valid settings and applies one change, so each case differs from them by a single
    // field.
    auto with = [](auto change) {
        ProviderSettings s = bridge_settings(false);
        change(s);
        return s;
    };
    // Limits traced from these cases: "sk-" plus seven characters is too short, plus 201 is too
    // long, while 200 passes below; a model of 121 characters is refused and 120 passes. The last
    // case shows the address is checked before the key.
    const Case cases[] = {
        {"short key", with([](auto& s) { s.key = "sk-1234567"; }), "密钥格式不对。"},
        {"foreign prefix", with([](auto& s) { s.key = "ak-12345678"; }), "密钥格式不对。"},
        {"key with a dot", with([](auto& s) { s.key = "sk-1234.5678"; }), "密钥格式不对。"},
        {"long key", with([](auto& s) { s.key = "sk-" + std::string(201, 'a'); }), "密钥格式不对。"},
        {"blank model", with([](auto& s) { s.model = "  "; }), "模型名称不对。"},
        {"model with space", with([](auto& s) { s.model = "gpt 5"; }), "模型名称不对。"},
        {"long model", with([](auto& s) { s.model = std::string(121, 'm'); }), "模型名称不对。"},
        {"relative catalog", with([](auto& s) { s.catalog_path = "catalog.json"; }), "模型列表文件的位置不对。"},
        {"catalog with newline", with([](auto& s) { s.catalog_path = kCatalog.parent_path() / "a\nb.json"; }),
         "模型列表文件的位置不对。"},
        {"bad address before bad key", with([](auto& s) { s.base_url = "http://x.example"; s.key = ""; }),
         "接口地址必须使用 https。"},
    };
    for (const auto& c : cases) {
        // Empty existing text, so any refusal comes from the settings and not from parsing.
        auto got = write_provider_config("", c.settings);
        ASSERT_FALSE(got.has_value()) << c.label;
        EXPECT_EQ(got.error(), AppError::make("invalid_input", c.message)) << c.label;
    }
    // Trimmed key and model are the ones written; the edge lengths pass.
    auto ok = with([](auto& s) {
        // Surrounding spaces and a tab are trimmed before the length check, so these values sit
        // exactly at the upper limits.
        s.key = "  sk-" + std::string(200, 'Z') + " ";
        s.model = " " + std::string(120, '+') + "\t";
    });
    auto text = write_provider_config("", ok);
    ASSERT_TRUE(text.has_value()) << text.error();
    // The token is written trimmed, with nothing around it but its quotes.
    EXPECT_NE(text->find("experimental_bearer_token = \"sk-" + std::string(200, 'Z') + "\"\n"), std::string::npos);
}

// What a caller checks before it writes anything into the Codex folder: the
// refusals apply_codex_config would give, with nothing written.
TEST_F(ApplyCodexConfig, SettingsAreCheckedBeforeAnyWrite) {
    struct Case {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(ProviderSettings&);
        const char* message;
    } cases[] = {
        {"malformed key", [](ProviderSettings& s) { s.key = "not-a-key"; }, "密钥格式不对。"},
        {"bad model", [](ProviderSettings& s) { s.model = "gpt 5"; }, "模型名称不对。"},
        {"plain http elsewhere", [](ProviderSettings& s) { s.base_url = "http://x.example/v1"; }, "接口地址必须使用 https。"},
        // A relative Codex folder gives the catalog a place config.toml cannot name.
        {"relative catalog place", [](ProviderSettings& s) { s.catalog_path = fs::path("w") / "vorn-model-catalog.json"; },
         "模型列表文件的位置不对。"},
    };
    // The unchanged settings pass, so each refusal below comes from its own change.
    EXPECT_TRUE(check_provider_settings(paths, bridge_settings(false)));
    for (const auto& c : cases) {
        ProviderSettings settings = bridge_settings(false);
        c.change(settings);
        auto checked = check_provider_settings(paths, settings);
        ASSERT_FALSE(checked) << c.label;
        EXPECT_EQ(checked.error(), AppError::make("invalid_input", c.message)) << c.label;
        // apply_codex_config gives the same error as the check, so a caller that checks first sees
        // no other refusal.
        EXPECT_EQ(apply_codex_config(paths, settings).error(), checked.error()) << c.label;
    }
    // No case created codex_home, so a refusal happens before anything is written.
    EXPECT_FALSE(fs::exists(paths.codex_home));
}

// What Codex reads back from model_catalog_json is the path that was given.
TEST(WriteProviderConfig, CatalogPathReadsBackAsGiven) {
    // Quotes, backslashes, an apostrophe, brackets, a space and non-ASCII names all have to
    // survive TOML string escaping.
    const fs::path places[] = {
        kCatalog,
#ifdef _WIN32
        fs::path(u8"D:\\模型 列表\\it's [x].json"),
#else
        fs::path(u8"/home/张三/.codex/vorn-model-catalog.json"),
        "/home/u/a\"b\\c/it's [x].json",
#endif
    };
    for (const fs::path& place : places) {
        const std::string utf8 = util::path_to_utf8(place);
        auto settings = bridge_settings(false);
        settings.catalog_path = place;
        auto text = write_provider_config("", settings);
        ASSERT_TRUE(text.has_value()) << utf8 << ": " << text.error();
        auto doc = TomlDocument::parse(*text);
        ASSERT_TRUE(doc.has_value()) << *text;
        // The value is read back through the TOML parser, not by text search, so escaping must
        // give back exactly the UTF-8 path.
        EXPECT_EQ(toml_str_at(doc->root(), {"model_catalog_json"}), utf8) << *text;
    }
}

TEST(WriteProviderConfig, UnreadableShapesAreRefused) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"model_providers = \"x\"\n", "config.toml 里 model_providers 的写法无法识别，请先修好它。"},
        {"[[model_providers]]\nname = \"a\"\n", "config.toml 里 model_providers 的写法无法识别，请先修好它。"},
        {"desktop = [1]\n", "config.toml 里 desktop 的写法无法识别，请先修好它。"},
    };
    for (const auto& c : cases) {
        auto got = write_provider_config(c.text, bridge_settings(true));
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error(), AppError::make("config_invalid", c.message)) << c.text;
    }
    // Text that does not parse gets a fixed first line in its message; more text may follow it,
    // hence starts_with.
    auto invalid = write_provider_config("a = = 1\n", bridge_settings(false));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().code, "config_invalid");
    EXPECT_TRUE(invalid.error().message.starts_with(
        "现有的 config.toml 格式有误。点“一键配置”会先备份它，再重建一份。\n"))
        << invalid.error().message;
}

// Both writers of desktop.localeOverride over the shapes a user's file may have;
// none expected means "config_invalid".
TEST(WriteLocaleOverride, EachWriterKeepsItsRule) {
    using W = LocaleWriter;
    struct Case {
        std::string text;
        W writer;
        std::optional<std::string> expected;
    };
    // The two writers differ only where desktop is not a table: set_ours refuses with
    // config_invalid, while restore_baseline leaves the text unchanged. A sub-table or inline
    // table at localeOverride becomes a string, dotted desktop keys are extended with a dotted
    // key, and a [desktop.window] table gets a new [desktop] table after it.
    const Case cases[] = {
        {"", W::set_ours, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"", W::restore_baseline, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"desktop = 3\n", W::set_ours, std::nullopt},
        {"desktop = 3\n", W::restore_baseline, "desktop = 3\n"},
        {"[desktop]\nlocaleOverride = \"en-US\" # ui\n", W::set_ours, "[desktop]\nlocaleOverride = \"zh-CN\" # ui\n"},
        {"[desktop]\nlocaleOverride = \"en-US\" # ui\n", W::restore_baseline,
         "[desktop]\nlocaleOverride = \"zh-CN\" # ui\n"},
        {"desktop.theme = \"dark\"\n", W::set_ours, "desktop.theme = \"dark\"\ndesktop.localeOverride = \"zh-CN\"\n"},
        {"desktop.theme = \"dark\"\n", W::restore_baseline, "desktop.theme = \"dark\"\ndesktop.localeOverride = \"zh-CN\"\n"},
        {"[desktop.localeOverride]\nx = 1\n", W::set_ours, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"[desktop.localeOverride]\nx = 1\n", W::restore_baseline, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"[desktop]\nlocaleOverride = { x = 1 }\n", W::set_ours, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"[desktop]\nlocaleOverride = { x = 1 }\n", W::restore_baseline, "[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"[desktop.window]\nwidth = 3\n", W::set_ours, "[desktop.window]\nwidth = 3\n\n[desktop]\nlocaleOverride = \"zh-CN\"\n"},
        {"[desktop.window]\nwidth = 3\n", W::restore_baseline, "[desktop.window]\nwidth = 3\n\n[desktop]\nlocaleOverride = \"zh-CN\"\n"},
    };
    for (const Case& c : cases) {
        auto doc = TomlDocument::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        // The value is passed as TOML source, quotes included, and written as given.
        auto written = write_locale_override(*doc, "\"zh-CN\"", c.writer);
        const std::string which = c.writer == W::set_ours ? "set_ours: " : "restore_baseline: ";
        if (!c.expected) {
            ASSERT_FALSE(written) << which << c.text;
            EXPECT_EQ(written.error().code, "config_invalid");
            continue;
        }
        ASSERT_TRUE(written) << which << c.text << written.error().message;
        // write_locale_override edits the document in place, so the result is read from
        // doc->text().
        EXPECT_EQ(doc->text(), *c.expected) << which << c.text;
    }
}

}  // namespace
}  // namespace vorn::codex_config
