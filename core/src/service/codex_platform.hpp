#pragma once
// The operating-system facilities that finding, watching and ending the Codex
// app needs: installed app packages of a family, the process table, top-level
// windows and process termination. On Windows these are the package, Toolhelp
// and window functions; elsewhere a stand-in is installed by the platform layer.
#include "util/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::codex_app {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string exe_name;  // the executable's file name as the process table reports it
};

struct ProcessDetails {
    std::filesystem::path image;         // full path of the executable
    std::optional<std::uint64_t> created;  // Unix milliseconds; none when unknown or before 1970
};

// A program to start: every argument reaches it as its own argument (no
// command line is ever built by joining them), without a console window.
struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::string> env_remove;  // removed from the inherited environment
    bool operator==(const SpawnRequest&) const = default;
};

// A started program the caller waits for.
class ChildProcess {
public:
    enum class State { running, exited, unknown };
    virtual ~ChildProcess() = default;
    // Whether it has ended (then `exit_code` is set); `unknown` when the check itself failed.
    virtual State poll(int& exit_code) = 0;
    // Ends it and collects it.
    virtual void kill() = 0;
};

// Why a program could not be started, as the short English description of
// the system error's kind ("entity not found", "permission denied").
struct SpawnError {
    std::string kind;
};

struct WindowEntry {
    std::uint64_t handle = 0;
    std::uint32_t pid = 0;
    bool visible = false;
};

class CodexPlatform {
public:
    virtual ~CodexPlatform() = default;
    // Full names of the installed packages of a family; empty when none or unknown.
    virtual std::vector<std::string> packages_by_family(std::string_view family) const = 0;
    // The install folder of a package; none when it cannot be told.
    virtual std::optional<std::filesystem::path> package_path(std::string_view full_name) const = 0;
    // The process table in its own order; none when it cannot be read.
    virtual std::optional<std::vector<ProcessEntry>> process_snapshot() const = 0;
    // Image path and creation time; none when the process cannot be opened or its image not read.
    virtual std::optional<ProcessDetails> query_process(std::uint32_t pid) const = 0;
    // Top-level windows with their owning process.
    virtual std::vector<WindowEntry> top_level_windows() const = 0;
    // Ends a process (exit code 1); false when it cannot be opened or ended.
    virtual bool terminate_process(std::uint32_t pid) const = 0;
    // Asks a top-level window to close the way its close box does (WM_CLOSE).
    virtual bool post_close(std::uint64_t) const { return false; }
    // Starts a program (CREATE_NO_WINDOW, standard streams to nothing).
    virtual Expected<std::unique_ptr<ChildProcess>, SpawnError> spawn(const SpawnRequest&) const {
        return Unexpected<SpawnError>{{"unsupported"}};
    }
};

// Knows no packages, processes or windows.
class NoCodexPlatform final : public CodexPlatform {
public:
    std::vector<std::string> packages_by_family(std::string_view) const override { return {}; }
    std::optional<std::filesystem::path> package_path(std::string_view) const override { return std::nullopt; }
    std::optional<std::vector<ProcessEntry>> process_snapshot() const override { return std::nullopt; }
    std::optional<ProcessDetails> query_process(std::uint32_t) const override { return std::nullopt; }
    std::vector<WindowEntry> top_level_windows() const override { return {}; }
    bool terminate_process(std::uint32_t) const override { return false; }
};

// The Windows folder: SystemRoot when it is set and absolute, else "C:\Windows".
std::filesystem::path windows_folder();

// The platform of the running program, installed once at start-up by the
// platform layer; before that (or when given null) nothing is found.
void install_codex_platform(std::shared_ptr<const CodexPlatform> platform);
std::shared_ptr<const CodexPlatform> installed_codex_platform();

}  // namespace vorn::codex_app
