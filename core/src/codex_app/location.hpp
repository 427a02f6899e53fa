#pragma once
// Where the Codex desktop app is, the folder the user picked for it, and the
// start-up tidy-up that keeps Codex's configuration and its model catalog file
// consistent.
#include "codex_app/detect.hpp"
#include "service/app_error.hpp"

#include <filesystem>
#include <optional>

namespace vorn::service {

struct Service;

inline constexpr std::string_view kOldCatalogName = "model-catalog.json";
inline constexpr std::string_view kCatalogName = "vorn-model-catalog.json";

// The stored folder first, then the service's own candidates or the installed packages.
codex_app::CodexAppInfo detect_codex_app(Service& service);

// Stores the Codex folder of a picked file or folder (after checking it), or
// forgets the stored one when given none.
Result<> set_codex_app_path(Service& service, const std::optional<std::filesystem::path>& picked);

// Moves an old catalog file from the application home into Codex's home and
// drops a model_catalog_json entry whose file is gone. Never fails.
void migrate_model_catalog(Service& service);

}  // namespace vorn::service
