/*
 * Checks the user's provider settings, then edits Codex's config.toml as a TomlDocument so that it
 * points at the service's provider entry. apply_codex_config drives the flow: it runs the sandbox
 * guard, reads the file, checks the settings and builds the new text with write_provider_config.
 * That text is parsed again and compared with what was meant before it is accepted. When the file
 * is not yet ours, or baseline.json cannot be read, the values of the taken-over keys are saved to
 * baseline.json before guarded_write_config writes the file. The restore in official_config.cpp
 * later reads that baseline back through visit_codex_baseline.
 */
#include "codex_config/provider.hpp"

#include "codex_config/config_text.hpp"
#include "codex_config/status.hpp"
#include "service/atomic_write.hpp"
#include "service/file_read.hpp"
#include "util/json.hpp"
#include "util/address_rules.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <boost/url.hpp>

#include <algorithm>
#include <charconv>

namespace vorn::codex_config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAUrl = "接口地址不是完整的网址。";
constexpr std::string_view kUrlExtras = "接口地址里不能带账号、密码或参数。";
constexpr std::string_view kNeedsHttps = "接口地址必须使用 https。";
constexpr std::string_view kNeedsV1 = "接口地址应以 /v1 结尾。";
constexpr std::string_view kBadKey = "密钥格式不对。";
constexpr std::string_view kBadModel = "模型名称不对。";
constexpr std::string_view kBadCatalogPath = "模型列表文件的位置不对。";
constexpr std::string_view kInvalidToml = "现有的 config.toml 格式有误。点“一键配置”会先备份它，再重建一份。";
constexpr std::string_view kBadProviders = "config.toml 里 model_providers 的写法无法识别，请先修好它。";
constexpr std::string_view kBadDesktop = "config.toml 里 desktop 的写法无法识别，请先修好它。";
constexpr std::string_view kNotVerified = "生成的配置没有通过校验，已放弃写入。";

// The top-level keys the launcher takes over, recorded before its first write.
constexpr std::string_view kRecordedKeys[] = {"model_provider",      "model",   "review_model",
                                              "model_reasoning_effort", "model_catalog_json", "profile",
                                              "forced_login_method"};
// This is the name the locale gets inside the baseline record, beside the plain root keys. It is
// not a path that gets looked up in the document.
constexpr std::string_view kLocaleKey = "desktop.localeOverride";
constexpr std::string_view kChineseLocale = "zh-CN";

// Only ASCII counts, with no dependence on the locale. Every byte of a multi-byte UTF-8 character
// has its high bit set, so such a character always fails.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text after kApiKeyPrefix must be 8 to 200 bytes long, using only letters, digits, '_' or
// '-'. Three valid characters after the prefix fail the length check. The result is the trimmed
// text with the prefix kept.
Result<std::string> validated_key(std::string_view key) {
    const std::string_view trimmed = utf8::trim(key);
    if (!trimmed.starts_with(kApiKeyPrefix)) return fail("invalid_input", kBadKey);
    const std::string_view rest = trimmed.substr(kApiKeyPrefix.size());
    const bool ok = rest.size() >= 8 && rest.size() <= 200 &&
                    std::all_of(rest.begin(), rest.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
    if (!ok) return fail("invalid_input", kBadKey);
    return std::string(trimmed);
}

// The model name must be 1 to 120 bytes of ASCII letters, digits or "._:/+-". For example,
// "gpt-4.1" passes, but "my model" fails because of the space.
Result<std::string> validated_model(std::string_view model) {
    const std::string_view trimmed = utf8::trim(model);
    const bool ok = !trimmed.empty() && trimmed.size() <= 120 && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return is_ascii_alnum(c) || std::string_view("._:/+-").find(c) != std::string_view::npos;
    });
    if (!ok) return fail("invalid_input", kBadModel);
    return std::string(trimmed);
}

// The path is checked in its UTF-8 form, which is the form later written into the TOML. It must
// not be empty, must have no CR or LF, and must be absolute.
Result<> check_catalog_path(const fs::path& path) {
    const std::string text = util::path_to_utf8(path);
    if (text.empty() || text.find_first_of("\r\n") != std::string::npos || !path.is_absolute())
        return fail("invalid_input", kBadCatalogPath);
    return {};
}

// A key that holds a value written with "key = value" (not a section or dotted table).
const toml::node* plain_value(const toml::table& table, std::string_view key) {
    // A value written as `key = value` starts after its key in the source. Any node whose recorded
    // start is not after the key's gets nullptr here, such as a table made by a header or by
    // dotted keys.
    auto it = table.find(key);
    if (it == table.end()) return nullptr;
    if (!(it->first.source().begin.line < it->second.source().begin.line ||
          (it->first.source().begin.line == it->second.source().begin.line &&
           it->first.source().begin.column < it->second.source().begin.column)))
        return nullptr;
    return &it->second;
}

// Each value is already TOML value text. For example, entries {name, "\"Vorn\""} and
// {requires_openai_auth, "false"} give `{ name = "Vorn", requires_openai_auth = false }`.
std::string provider_inline(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += toml_key(entries[i].first) + " = " + entries[i].second;
    }
    return out + " }";
}

Result<> write_provider(TomlDocument& doc, const std::string& base_url, const std::string& key) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"name", toml_basic_string("Vorn")},
        {"base_url", toml_basic_string(base_url)},
        {"wire_api", toml_basic_string("responses")},
        {"requires_openai_auth", "false"},
        {"experimental_bearer_token", toml_basic_string(key)},
    };
    // Only the service's own entry is touched. A `model_providers` that holds a plain value, such
    // as `model_providers = 1`, is refused rather than overwritten.
    if (const auto* providers = doc.root().get("model_providers"); providers && !providers->is_table())
        return fail("config_invalid", kBadProviders);
    // A provider section of its own is replaced where it stands, so a second run changes nothing.
    auto rewritten = doc.rewrite_section({"model_providers", std::string(kProviderId)}, entries);
    if (!rewritten) return fail(rewritten.error());
    // A true result means an existing [model_providers.<id>] section was replaced in place, so
    // there is nothing more to do.
    if (*rewritten) return {};
    // Otherwise any other form of the entry is removed first, such as an inline or dotted one.
    // This way the entry is written once, in a single form.
    auto removed = doc.remove_table({"model_providers", std::string(kProviderId)});
    if (!removed) return fail(removed.error());

    const toml::node* providers = doc.root().get("model_providers");
    // Earlier code refused a non-table `model_providers`, so as_table() is valid here. A
    // sub-section cannot be added to an inline table, so the entry goes inside that table as a
    // nested inline table.
    if (providers && providers->as_table()->is_inline()) {
        auto set = doc.set_in_table({"model_providers"}, kProviderId, provider_inline(entries));
        if (!set) return fail(set.error());
        if (!*set) return fail("config_invalid", kBadProviders);
        return {};
    }
    // A section may add a sub-table to a table written through dotted keys too.
    return doc.append_table({"model_providers", std::string(kProviderId)}, entries);
}

Result<> set_chinese_locale(TomlDocument& doc) {
    return write_locale_override(doc, toml_basic_string(kChineseLocale), LocaleWriter::set_ours);
}

// The locale is removed only when it holds exactly "zh-CN", so any other locale the user chose
// stays. A `desktop` table that this leaves empty is removed too.
Result<> drop_chinese_locale(TomlDocument& doc) {
    if (toml_str_at(doc.root(), {"desktop", "localeOverride"}) != kChineseLocale) return {};
    auto removed = doc.remove_key({"desktop", "localeOverride"});
    if (!removed) return fail(removed.error());
    const toml::node* desktop = doc.root().get("desktop");
    if (desktop && desktop->is_table() && desktop->as_table()->empty()) {
        auto dropped = doc.remove_table({"desktop"});
        if (!dropped) return fail(dropped.error());
    }
    return {};
}

// Only the values this write sets are compared. review_model and model_reasoning_effort are not
// checked, and the catalog key is checked only when one was given.
bool reads_back(const TomlDocument& doc, const std::string& model, const std::string& base_url, const std::string& key,
                const std::optional<std::string>& catalog) {
    const toml::table& root = doc.root();
    const KeyPath provider = {"model_providers", std::string(kProviderId)};
    auto at = [&](std::string_view leaf) {
        KeyPath path = provider;
        path.emplace_back(leaf);
        return toml_str_at(root, path);
    };
    return toml_str_at(root, {"model_provider"}) == kProviderId && toml_str_at(root, {"model"}) == model &&
           at("base_url") == base_url && at("wire_api") == "responses" && at("experimental_bearer_token") == key &&
           (!catalog || toml_str_at(root, {"model_catalog_json"}) == *catalog);
}

}  // namespace

Result<> write_locale_override(TomlDocument& doc, const std::string& value, LocaleWriter writer) {
    const toml::node* desktop = doc.root().get("desktop");
    // With no `desktop` key at all, a new [desktop] section is appended that holds the value.
    if (!desktop) return doc.append_table({"desktop"}, {{"localeOverride", value}});
    if (!desktop->is_table()) {
        if (writer == LocaleWriter::restore_baseline) return {};
        return fail("config_invalid", kBadDesktop);
    }
    const toml::table& table = *desktop->as_table();
    const toml::node* old = table.get("localeOverride");
    // set_ours clears any old entry not written as `localeOverride = value`, for example a dotted
    // `localeOverride.x = 1`. restore_baseline clears it only when it is a table.
    const bool replace_table = writer == LocaleWriter::set_ours ? old && !plain_value(table, "localeOverride")
                                                                : old && old->is_table();
    if (replace_table) {
        auto removed = doc.remove_table({"desktop", "localeOverride"});
        if (!removed) return fail(removed.error());
    }
    auto set = doc.set_in_table({"desktop"}, "localeOverride", value);
    if (!set) return fail(set.error());
    if (*set) return {};
    // set_in_table declined, which happens when `desktop` exists only through dotted root keys
    // such as `desktop.theme = "x"`. In that case the locale joins them as `desktop.localeOverride
    // = value` at the root.
    if (doc.is_dotted_table({"desktop"})) return doc.add_root_dotted({"desktop", "localeOverride"}, value);
    // A table that exists only through its sub-sections gets a section of its own.
    return doc.append_table({"desktop"}, {{"localeOverride", value}});
}

Result<std::string> validate_base_url(std::string_view address) {
    std::string_view trimmed = utf8::trim(address);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) return fail("invalid_input", kNotAUrl);
    const auto& url = *parsed;
    const std::string scheme = utf8::ascii_lower(url.scheme());
    if ((scheme != "http" && scheme != "https") || !url.has_authority() || url.encoded_host().empty())
        return fail("invalid_input", kNotAUrl);
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) return fail("invalid_input", kUrlExtras);
    const std::string host_text = utf8::ascii_lower(url.encoded_host());
    if (!address::https_or_http_loopback(url)) return fail("invalid_input", kNeedsHttps);

    std::string path(url.encoded_path());
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/v1";
    if (!path.ends_with("/v1")) return fail("invalid_input", kNeedsV1);

    std::string normalized = scheme + "://" + host_text;
    if (url.has_port() && !url.port().empty()) {
        const std::string_view port = url.port();
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return fail("invalid_input", kNotAUrl);
        const unsigned default_port = scheme == "https" ? 443 : 80;
        if (value != default_port) normalized += ":" + std::to_string(value);
    }
    return normalized + path;
}

Result<TomlDocument> parse_config_document(std::string_view text) {
    auto doc = TomlDocument::parse(std::string(text));
    if (!doc) {
        // The fixed message comes first, then a newline, then the parser's own description trimmed
        // of surrounding whitespace.
        std::string message(kInvalidToml);
        message += '\n';
        message += utf8::trim(doc.error());
        return fail("config_invalid", message);
    }
    return std::move(*doc);
}

std::string toml_value_text(const TomlDocument& doc, const toml::node& value) {
    // The value's byte range is cut out of the document's source text and trimmed. The value is
    // kept exactly as the user wrote it, quoting included.
    const auto [begin, end] = doc.byte_range(value);
    return std::string(utf8::trim(std::string_view(doc.text()).substr(begin, end - begin)));
}

// The checks run in this order, and the first failure is returned unchanged.
Result<CheckedProviderSettings> check_provider_settings(const ProviderSettings& settings) {
    CheckedProviderSettings checked;
    auto base_url = validate_base_url(settings.base_url);
    if (!base_url) return fail(base_url.error());
    checked.base_url = std::move(*base_url);
    auto key = validated_key(settings.key);
    if (!key) return fail(key.error());
    checked.key = std::move(*key);
    auto model = validated_model(settings.model);
    if (!model) return fail(model.error());
    checked.model = std::move(*model);
    if (settings.catalog_path) {
        if (auto place = check_catalog_path(*settings.catalog_path); !place) return fail(place.error());
        // In UTF-8 whatever the system's code page, so a user folder named in
        // Chinese stays intact; a Windows path's backslashes are escaped in TOML.
        checked.catalog = util::path_to_utf8(*settings.catalog_path);
    }
    checked.effort = settings.effort;
    checked.chinese = settings.chinese;
    return checked;
}

Result<std::string> write_provider_config(std::string_view text, const ProviderSettings& settings) {
    auto checked = check_provider_settings(settings);
    if (!checked) return fail(checked.error());
    return write_provider_config(text, *checked);
}

Result<std::string> write_provider_config(std::string_view text, const CheckedProviderSettings& settings) {
    auto doc = parse_config_document(text);
    if (!doc) return fail(doc.error());

    // Both keys are removed outright, not set. Their earlier source text is in baseline.json for a
    // later restore.
    for (std::string_view gone : {"profile", "forced_login_method"}) {
        auto removed = doc->remove_table({std::string(gone)});
        if (!removed) return fail(removed.error());
    }
    // review_model is given the same model as model.
    std::vector<std::pair<std::string_view, std::string>> items = {
        {"model_provider", toml_basic_string(kProviderId)},
        {"model", toml_basic_string(settings.model)},
        {"review_model", toml_basic_string(settings.model)},
        {"model_reasoning_effort", toml_basic_string(service::effort_name(settings.effort))},
    };
    // Without a catalog, any existing model_catalog_json is left as it is.
    if (settings.catalog) items.emplace_back("model_catalog_json", toml_basic_string(*settings.catalog));
    for (const auto& [item, value] : items) {
        auto set = set_toml_item(*doc, item, value);
        if (!set) return fail(set.error());
    }
    if (auto written = write_provider(*doc, settings.base_url, settings.key); !written) return fail(written.error());
    auto locale = settings.chinese ? set_chinese_locale(*doc) : drop_chinese_locale(*doc);
    if (!locale) return fail(locale.error());

    // Read the rendered text back as Codex will.
    auto check = TomlDocument::parse(doc->text());
    // A failure here is also "config_invalid". In apply_codex_config that code sends a file with
    // raw content down the rebuild path, which retries from empty text.
    if (!check || !reads_back(*check, settings.model, settings.base_url, settings.key, settings.catalog))
        return fail("config_invalid", kNotVerified);
    return doc->text();
}

// Each of the seven recorded keys gets one entry, which is null when the key is absent or not a
// plain value. The locale is added only when it is present and is neither a table nor an array of
// tables. Sorting keeps the order that CodexBaseline's comparison and encode_codex_baseline rely
// on.
CodexBaseline baseline_of(const TomlDocument& doc, std::uint64_t saved_at) {
    CodexBaseline baseline;
    baseline.saved_at = saved_at;
    const toml::table& root = doc.root();
    for (std::string_view key : kRecordedKeys) {
        // A section or dotted table under the key counts as no earlier value.
        const toml::node* value = plain_value(root, key);
        baseline.root.emplace_back(std::string(key),
                                   value ? std::optional<std::string>(toml_value_text(doc, *value)) : std::nullopt);
    }
    if (const auto* desktop = root.get("desktop"); desktop && desktop->is_table()) {
        const auto* locale = desktop->as_table()->get("localeOverride");
        if (locale && !locale->is_table() && !locale->is_array_of_tables())
            baseline.root.emplace_back(std::string(kLocaleKey), toml_value_text(doc, *locale));
    }
    std::sort(baseline.root.begin(), baseline.root.end());
    return baseline;
}

// An empty document gives all seven keys as null and no locale entry.
CodexBaseline empty_file_baseline(std::uint64_t saved_at) {
    auto doc = TomlDocument::parse("");
    return baseline_of(*doc, saved_at);
}

std::string encode_codex_baseline(const CodexBaseline& baseline) {
    auto sorted = baseline.root;
    std::sort(sorted.begin(), sorted.end());
    json::object root;
    // A missing value is written as JSON null rather than left out, so a recorded absence is kept.
    for (const auto& [key, text] : sorted) root[key] = text ? json::value(json::string(*text)) : json::value(nullptr);
    json::object record;
    record["schema"] = 1;
    record["saved_at"] = baseline.saved_at;
    record["root"] = std::move(root);
    return json::write_pretty(record);
}

// Any problem gives nullopt: no file, an unreadable file, something that is not an object, schema
// other than 1, a negative or missing saved_at, or a member that is neither a string nor null.
// Members are taken in file order and are not sorted again.
std::optional<CodexBaseline> visit_codex_baseline(const fs::path& app_home) {
    auto bytes = service::read_file_bytes(app_home / kBaselineFile);
    if (!bytes || !*bytes) return std::nullopt;
    auto parsed = json::parse(**bytes);
    if (!parsed || !parsed.parsed->is_object()) return std::nullopt;
    const json::object& record = parsed.parsed->get_object();
    if (json::int_at(record, "schema") != 1) return std::nullopt;
    const auto saved_at = json::int_at(record, "saved_at");
    const json::value* root = json::find(record, "root");
    if (!saved_at || *saved_at < 0 || !root || !root->is_object()) return std::nullopt;
    CodexBaseline baseline;
    baseline.saved_at = static_cast<std::uint64_t>(*saved_at);
    for (const auto& member : root->get_object()) {
        if (member.value().is_string()) {
            baseline.root.emplace_back(std::string(member.key()), std::string(member.value().get_string()));
        } else if (member.value().is_null()) {
            baseline.root.emplace_back(std::string(member.key()), std::nullopt);
        } else {
            return std::nullopt;
        }
    }
    return baseline;
}

Result<CheckedProviderSettings> check_provider_settings(const service::LauncherPaths& paths,
                                                        const ProviderSettings& settings) {
    // The sandbox guard runs before any of the settings' checks.
    if (auto guard = service::guard_codex_home(paths); !guard) return fail(guard.error());
    return check_provider_settings(settings);
}

Result<ApplyOutcome> apply_codex_config(const service::LauncherPaths& paths, const ProviderSettings& given) {
    if (auto guard = service::guard_codex_home(paths); !guard) return fail(guard.error());
    auto read = read_config_text(paths.codex_home / "config.toml");
    if (!read) return fail(read.error());
    ConfigText current = std::move(*read);
    auto settings = check_provider_settings(given);
    if (!settings) return fail(settings.error());

    auto new_text = write_provider_config(current.text, *settings);
    if (!new_text) {
        // Only a "config_invalid" failure on a file with raw content is rebuilt. Any other error,
        // or that error without raw content, is returned.
        if (new_text.error().code != "config_invalid" || !current.raw) return fail(new_text.error());
        // An unreadable file is rebuilt from nothing; the backup keeps the old one.
        current.text.clear();
        // With no BOM and no CRLF recorded, the rebuilt text is written with LF line ends and no
        // UTF-8 mark.
        current.had_bom = false;
        current.had_crlf = false;
        current.not_utf8 = true;
        new_text = write_provider_config(current.text, *settings);
        if (!new_text) return fail(new_text.error());
    }

    // After a rebuild, current.text is empty, so the status is computed on empty text.
    const bool is_vorn = parse_codex_status(current.text).is_vorn;
    // A file that is not ours has its current values recorded, replacing any earlier baseline. A
    // file that is ours keeps its baseline, unless none can be read. In that case a baseline with
    // no entries is written, so the restore finds no earlier value for any key.
    if (!is_vorn || !visit_codex_baseline(paths.app_home)) {
        CodexBaseline baseline;
        baseline.saved_at = now_secs();
        if (!is_vorn) {
            auto doc = parse_config_document(current.text);
            if (!doc) return fail(doc.error());
            // When the file was rebuilt, this parses the empty text, so every recorded key is
            // null.
            baseline = baseline_of(*doc, baseline.saved_at);
        }
        if (auto made = service::ensure_dir(paths.app_home); !made) return fail(made.error());
        if (auto written = service::write_file_atomic(paths.app_home / kBaselineFile, encode_codex_baseline(baseline));
            !written)
            return fail(written.error());
    }
    // `current` is passed as what was read, which lets the guard notice a change made since the
    // read. The reason "apply" goes into the backup's meta.json.
    return guarded_write_config(paths, current, *new_text, "apply");
}

}  // namespace vorn::codex_config
