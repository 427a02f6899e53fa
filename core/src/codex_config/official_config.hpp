#pragma once
// Undoing the one-click configuration in Codex's config.toml: the service's
// provider entry goes, and the keys the launcher took over get back what they
// held before its first write (from baseline.json), or go when there was
// nothing. Every other line of the file stays as it is.
#include "codex_config/provider.hpp"
#include "service/app_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vorn::codex_config {

inline constexpr std::string_view kCatalogFileName = "vorn-model-catalog.json";

// The source of one TOML value, ready to be set, when `recorded` is exactly one
// value (nothing else: no second key, no table, no trailing text but a comment).
// The comment and the spaces around the value are dropped.
std::optional<std::string> usable_baseline_value(std::string_view recorded);

// The text of `config_text` with the service's configuration taken out. Fails
// with "config_invalid" when the text is not TOML or the edit does not read back.
Result<std::string> restore_official_text(std::string_view config_text, const std::optional<CodexBaseline>& baseline);

}  // namespace vorn::codex_config
