#pragma once
// What Codex's config.toml says, as far as the launcher cares, and the questions
// the rest of the program asks about it. Nothing here writes or holds a lock.
#include "codex_config/toml_edit.hpp"
#include "service/launcher_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::codex_config {

inline constexpr std::string_view kEncodingError = "文件的编码不对（不是 UTF-8），Codex 读不了它。";
// The prefix every API key of the web service starts with.
inline constexpr std::string_view kApiKeyPrefix = "sk-";

struct CodexStatus {
    bool exists = false;
    std::optional<std::string> error;
    std::optional<std::string> provider;
    bool is_vorn = false;
    std::optional<std::string> base_url;
    std::optional<std::string> key_hint;
    std::optional<std::string> model;
    std::optional<service::Effort> effort;
    bool chinese = false;
    bool operator==(const CodexStatus&) const = default;
};

CodexStatus parse_codex_status(std::string_view text);
CodexStatus read_codex_status(const std::filesystem::path& codex_home);

// The port of the local bridge that the configuration points Codex at, if any.
std::optional<std::uint16_t> configured_bridge_port(std::string_view origin, const CodexStatus& status);

// The whole API key that the configuration hands to the service's provider.
std::optional<std::string> configured_bearer_token(std::string_view config_text);

// The short hint shown in place of an API key: prefix, "…", last four characters.
std::string mask_secret(std::string_view key);

}  // namespace vorn::codex_config
