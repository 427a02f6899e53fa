#pragma once
// Which executable in a folder is the official Codex desktop app.
#include "appx/manifest.hpp"
#include "service/codex_platform.hpp"
#include "service/app_error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::appx {

inline constexpr std::string_view kNotOfficialCodex = "选的不是官方 Codex 桌面版。请选择 Codex 文件夹里的 ChatGPT.exe。";

struct CodexExe {
    std::filesystem::path exe;
    std::string version;                  // may be empty
    std::optional<std::string> app_id;    // absent when found without package information
    bool operator==(const CodexExe&) const = default;
};

std::optional<CodexExe> resolve_codex_exe(const codex_app::CodexPlatform& platform,
                                          const std::filesystem::path& folder);
// The version text of the Codex app in a folder (possibly empty), or "invalid_input".
Result<std::string> require_official_codex_exe(const codex_app::CodexPlatform& platform,
                                               const std::filesystem::path& folder);

}  // namespace vorn::appx
