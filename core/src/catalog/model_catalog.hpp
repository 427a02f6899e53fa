#pragma once
// vorn-model-catalog.json: the model list Codex shows in its own menu. The
// models the user's key can use come first and visible, in model-list order;
// every model built into Codex stays, hidden when the key cannot use it.
#include "service/app_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::catalog {

inline constexpr std::string_view kCatalogFile = "vorn-model-catalog.json";

// The catalog text (compact JSON) for the requested ids in order, built on the
// list Codex printed; "unsupported" when that list is not the expected object.
Result<std::string> build_model_catalog(std::string_view builtin_list, const std::vector<std::string>& ids);

// Writes the catalog into Codex's home and returns its path as text; nothing
// (and no file touched) without a built-in list or on any failure.
std::optional<std::string> write_model_catalog(const std::filesystem::path& codex_home,
                                               const std::optional<std::string>& builtin_list,
                                               const std::vector<std::string>& model_ids, std::string_view chosen,
                                               bool include_claude);

// "gpt" in any case becomes "GPT"; a leading ASCII letter is upper-cased.
std::string display_name_word(std::string_view word);
// The id's pieces at "-" through display_name_word, joined again.
std::string display_name(std::string_view id);
// The first of "terra", "sol", "astra", "luna" the id carries as a token.
std::optional<std::string_view> catalog_tier_word(std::string_view id);

}  // namespace vorn::catalog
