/*
 * Reads Codex's config.toml into a CodexStatus and answers questions about it. read_codex_status
 * turns read failures and encoding problems into an error on the status; otherwise it hands the
 * text to parse_codex_status, which fills the fields from fixed key paths. configured_bridge_port
 * works on that status alone, and configured_bearer_token and mask_secret work on text. So one
 * read of the file serves several questions.
 */
#include "codex_config/status.hpp"

#include "codex_config/config_text.hpp"
#include "service/launcher_state.hpp"
#include "util/utf8.hpp"

namespace vorn::codex_config {

CodexStatus parse_codex_status(std::string_view text) {
    CodexStatus status;
    // exists is set before parsing, so a text that fails to parse still reports the file as
    // present, with the parser's message in error.
    status.exists = true;
    auto doc = TomlDocument::parse(std::string(text));
    if (!doc) {
        status.error = doc.error();
        return status;
    }
    const toml::table& root = doc->root();
    auto provider = toml_str_at(root, {"model_provider"});
    auto base_url = toml_str_at(root, {"model_providers", "vorn", "base_url"});
    auto token = toml_str_at(root, {"model_providers", "vorn", "experimental_bearer_token"});
    // is_vorn needs all three: model_provider equal to "vorn", plus a string base_url and a string
    // token under model_providers.vorn. Only then are base_url and the masked key kept.
    status.is_vorn = provider == "vorn" && base_url && token;
    if (status.is_vorn) {
        status.base_url = std::move(base_url);
        status.key_hint = mask_secret(*token);
    }
    status.provider = std::move(provider);
    status.model = toml_str_at(root, {"model"});
    if (auto word = toml_str_at(root, {"model_reasoning_effort"})) {
        // A word that parse_effort rejects leaves effort empty instead of failing the status.
        if (auto effort = service::parse_effort(*word)) status.effort = *effort;
    }
    if (auto locale = toml_str_at(root, {"desktop", "localeOverride"})) {
        // Only the first two bytes count, case-insensitively: "zh-CN" and "ZH" set chinese, while
        // "z" does not.
        status.chinese = locale->size() >= 2 && utf8::ascii_lower(locale->substr(0, 2)) == "zh";
    }
    return status;
}

CodexStatus read_codex_status(const std::filesystem::path& codex_home) {
    CodexStatus status;
    auto read = read_config_text(codex_home / "config.toml");
    if (!read) {
        status.exists = true;
        status.error = read.error().message;
        return status;
    }
    // Without raw text the default status comes back, with exists false and no error.
    if (!read->raw) return status;
    if (read->not_utf8) {
        status.exists = true;
        status.error = std::string(kEncodingError);
        return status;
    }
    return parse_codex_status(read->text);
}

std::optional<std::uint16_t> configured_bridge_port(std::string_view origin, const CodexStatus& status) {
    if (!status.is_vorn || !status.base_url) return std::nullopt;
    const std::string& url = *status.base_url;
    if (url.size() == origin.size() + 3 && url.starts_with(origin) && url.ends_with("/v1")) return std::nullopt;
    const std::string_view trimmed = utf8::trim(url);
    std::string_view rest;
    // Both loopback spellings are accepted, and the port is what follows the colon.
    for (const std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (trimmed.starts_with(prefix)) rest = trimmed.substr(prefix.size());
    }
    // A default string_view has a null data pointer, which separates "no prefix matched" from a
    // prefix followed by nothing; the latter fails at the empty check.
    if (rest.data() == nullptr) return std::nullopt;
    std::string_view port = rest.substr(0, rest.find('/'));
    // One leading '+' is dropped, so "+8080" reads as 8080.
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so long strings stop before uint32 can overflow: "65535"
        // passes, "65536" fails, and "08080" gives 8080.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> configured_bearer_token(std::string_view config_text) {
    auto doc = TomlDocument::parse(std::string(config_text));
    if (!doc) return std::nullopt;
    // Comparing an absent optional with "vorn" is false, so a missing model_provider also gives no
    // token.
    if (toml_str_at(doc->root(), {"model_provider"}) != "vorn") return std::nullopt;
    return toml_str_at(doc->root(), {"model_providers", "vorn", "experimental_bearer_token"});
}

std::string mask_secret(std::string_view key) {
    const std::size_t count = utf8::code_point_count(key);
    std::size_t pos = 0;
    // Skips all but the last four code points: a 10-code-point key skips 6 and keeps 4, while a
    // key of 4 or fewer is kept whole.
    for (std::size_t skipped = 0; count > 4 && skipped < count - 4; ++skipped) utf8::next(key, pos);
    // The fixed prefix is prepended whether or not the key already starts with it.
    std::string hint(kApiKeyPrefix);
    hint += "\u2026";
    hint += key.substr(pos);
    return hint;
}

}  // namespace vorn::codex_config
