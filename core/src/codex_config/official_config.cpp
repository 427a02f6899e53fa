#include "codex_config/official_config.hpp"

#include "util/utf8.hpp"

#include <algorithm>

namespace vorn::codex_config {
namespace {

constexpr std::string_view kNotVerified = "还原后的配置没有通过校验，已放弃写入。";
constexpr std::string_view kLocaleKey = "desktop.localeOverride";

enum class Absent { remove, keep };

// The taken-over top-level keys, in the order they are put back, and what
// happens to each when the baseline has no usable value for it.
constexpr std::pair<std::string_view, Absent> kTakenOver[] = {
    {"model_provider", Absent::remove},  {"model", Absent::remove},   {"review_model", Absent::remove},
    {"model_reasoning_effort", Absent::remove}, {"profile", Absent::keep}, {"forced_login_method", Absent::keep},
    {"model_catalog_json", Absent::remove},
};

std::optional<std::string> baseline_value(const std::optional<CodexBaseline>& baseline, std::string_view key) {
    if (!baseline) return std::nullopt;
    for (const auto& [name, text] : baseline->root) {
        if (name == key) return text ? usable_baseline_value(*text) : std::nullopt;
    }
    return std::nullopt;
}

// A recorded provider that is the service's own would point Codex at a
// provider entry that no longer exists, so it counts as no earlier value.
bool names_service_provider(std::string_view source) {
    std::string_view s = source;
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    if (s == kProviderId) return true;
    auto doc = TomlDocument::parse("v = " + std::string(source) + "\n");
    return doc && doc->root().get("v")->value<std::string>() == std::string(kProviderId);
}

Result<> remove_service_provider(TomlDocument& doc) {
    const toml::node* providers = doc.root().get("model_providers");
    if (!providers || !providers->is_table()) return {};
    const std::string before = doc.text();
    auto removed = doc.remove_table({"model_providers", std::string(kProviderId)});
    if (!removed) return fail(removed.error());
    // The provider section is appended after a blank line of its own; when it
    // was the last thing in the file, that blank line goes with it.
    if (const std::string& after = doc.text(); after.size() < before.size() && before.starts_with(after) &&
                                               after.ends_with("\n\n")) {
        auto trimmed = TomlDocument::parse(after.substr(0, after.size() - 1));
        if (!trimmed) return fail("config_invalid", trimmed.error());
        doc = std::move(*trimmed);
    }
    providers = doc.root().get("model_providers");
    if (providers && providers->is_table() && providers->as_table()->empty()) {
        auto dropped = doc.remove_table({"model_providers"});
        if (!dropped) return fail(dropped.error());
    }
    return {};
}

}  // namespace

std::optional<std::string> usable_baseline_value(std::string_view recorded) {
    // Read as the value of a key of its own: anything more than one value
    // (a second key, a table header) shows up as a second root entry or fails.
    auto doc = TomlDocument::parse("v = " + std::string(recorded) + "\n");
    if (!doc || doc->root().size() != 1) return std::nullopt;
    const toml::node* value = doc->root().get("v");
    if (!value) return std::nullopt;
    return toml_value_text(*doc, *value);
}

Result<std::string> restore_official_text(std::string_view config_text, const std::optional<CodexBaseline>& baseline) {
    auto doc = parse_config_document(config_text);
    if (!doc) return fail(doc.error());
    if (auto removed = remove_service_provider(*doc); !removed) return fail(removed.error());

    for (const auto& [key, absent] : kTakenOver) {
        auto value = baseline_value(baseline, key);
        if (value && key == "model_provider" && names_service_provider(*value)) value.reset();
        if (value) {
            if (auto set = set_toml_item(*doc, key, *value); !set) return fail(set.error());
        } else if (absent == Absent::remove) {
            if (auto removed = doc->remove_table({std::string(key)}); !removed) return fail(removed.error());
        }
    }
    if (auto locale = baseline_value(baseline, kLocaleKey)) {
        if (auto set = write_locale_override(*doc, *locale, LocaleWriter::restore_baseline); !set) return fail(set.error());
    }

    std::string text = doc->text();
    if (!TomlDocument::parse(text)) return fail("config_invalid", kNotVerified);
    if (utf8::is_blank(text)) text.clear();
    return text;
}

}  // namespace vorn::codex_config
