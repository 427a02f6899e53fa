#pragma once
// The Windows package, process and window functions that finding, watching
// and ending the Codex app needs.
#include "service/codex_platform.hpp"

#include <memory>

namespace vorn::platform::win {

class WinCodexPlatform final : public codex_app::CodexPlatform {
public:
    std::vector<std::string> packages_by_family(std::string_view family) const override;
    std::optional<std::filesystem::path> package_path(std::string_view full_name) const override;
    std::optional<std::vector<codex_app::ProcessEntry>> process_snapshot() const override;
    std::optional<codex_app::ProcessDetails> query_process(std::uint32_t pid) const override;
    std::vector<codex_app::WindowEntry> top_level_windows() const override;
    bool terminate_process(std::uint32_t pid) const override;
    bool post_close(std::uint64_t window) const override;
    Expected<std::unique_ptr<codex_app::ChildProcess>, codex_app::SpawnError> spawn(
        const codex_app::SpawnRequest& request) const override;
};

// The short description of a Windows error's kind, in the words the core
// expects of a failed start ("entity not found", "permission denied").
std::string spawn_error_kind(unsigned long code);

std::shared_ptr<const codex_app::CodexPlatform> make_codex_platform();
void install_platform_codex_platform();

}  // namespace vorn::platform::win
