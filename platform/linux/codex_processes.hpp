#pragma once
// This machine's stand-in for the Windows package, process and window
// functions: the process table comes from /proc; there are no app packages and
// no windows to find. Programs are started with posix_spawn, each argument
// its own argv entry; Windows programs that do not exist here (the script
// interpreter, the shell's app starter) can be mapped by file name to a local
// stand-in program.
#include "service/codex_platform.hpp"

#include <map>
#include <memory>

namespace vorn::platform {

class ProcCodexPlatform final : public codex_app::CodexPlatform {
public:
    ProcCodexPlatform() = default;
    // Lower-case file names ("powershell.exe") mapped to the programs that stand in for them.
    explicit ProcCodexPlatform(std::map<std::string, std::filesystem::path> stand_ins)
        : stand_ins_(std::move(stand_ins)) {}

    std::vector<std::string> packages_by_family(std::string_view family) const override;
    std::optional<std::filesystem::path> package_path(std::string_view full_name) const override;
    std::optional<std::vector<codex_app::ProcessEntry>> process_snapshot() const override;
    std::optional<codex_app::ProcessDetails> query_process(std::uint32_t pid) const override;
    std::vector<codex_app::WindowEntry> top_level_windows() const override;
    bool terminate_process(std::uint32_t pid) const override;
    Expected<std::unique_ptr<codex_app::ChildProcess>, codex_app::SpawnError> spawn(
        const codex_app::SpawnRequest& request) const override;

private:
    std::map<std::string, std::filesystem::path> stand_ins_;
};

// The short English description of an errno value's kind ("entity not found").
std::string error_kind_text(int err);

std::shared_ptr<const codex_app::CodexPlatform> make_codex_platform();

// Makes the /proc stand-in the platform of the running program (start-up calls
// this beside installing the known folders).
void install_platform_codex_platform();

}  // namespace vorn::platform
