/*
 * Implements CodexPlatform from public fields that a test fills in, and records what the code
 * under test asks of it. Package, process and window queries read packages, processes and windows.
 * query_process, terminate_process, post_close and spawn append to logs that the test inspects
 * afterwards. The callbacks on_post_close and on_spawn let a test react to a close or refuse a
 * start. The logs are mutable because every override is const.
 */
#pragma once
// A scripted package list, process table and window list for Codex detection tests.
#include "service/codex_platform.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace vorn::testing {

class FakeCodexPlatform final : public codex_app::CodexPlatform {
public:
    struct Process {
        std::uint32_t pid = 0;
        std::string exe_name;
        std::optional<codex_app::ProcessDetails> details;  // none: cannot be opened
    };

    std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> packages;  // full name, install path
    // nullopt makes process_snapshot itself fail; the default empty list gives a snapshot that
    // succeeds with no processes.
    std::optional<std::vector<Process>> processes = std::vector<Process>{};
    std::vector<codex_app::WindowEntry> windows;

    // Returns every package name whatever family is asked, only recording the family in
    // families_asked.
    std::vector<std::string> packages_by_family(std::string_view family) const override {
        std::vector<std::string> names;
        families_asked.insert(std::string(family));
        for (const auto& [name, path] : packages) names.push_back(name);
        return names;
    }
    // A listed package without a path and an unknown name both give none.
    std::optional<std::filesystem::path> package_path(std::string_view full_name) const override {
        for (const auto& [name, path] : packages) {
            if (name == full_name) return path;
        }
        return std::nullopt;
    }
    std::optional<std::vector<codex_app::ProcessEntry>> process_snapshot() const override {
        if (!processes) return std::nullopt;
        std::vector<codex_app::ProcessEntry> entries;
        for (const auto& p : *processes) entries.push_back({p.pid, p.exe_name});
        return entries;
    }
    // Records every pid asked, including ones absent from the table.
    std::optional<codex_app::ProcessDetails> query_process(std::uint32_t pid) const override {
        std::lock_guard lock(mutex);
        opened.push_back(pid);
        for (const auto& p : *processes) {
            if (p.pid == pid) return p.details;
        }
        return std::nullopt;
    }
    std::vector<codex_app::WindowEntry> top_level_windows() const override { return windows; }
    // Always reports success and leaves the process table unchanged, so later snapshots still list
    // the process.
    bool terminate_process(std::uint32_t pid) const override {
        std::lock_guard lock(mutex);
        terminated.push_back(pid);
        return true;
    }

    bool post_close(std::uint64_t window) const override {
        closed_windows.push_back(window);
        // The callback runs after the window is recorded, so it already finds it in
        // closed_windows.
        if (on_post_close) on_post_close(window);
        return true;
    }
    // A started program "exits" at once with `spawn_exit_code`, unless on_spawn
    // refuses the start by returning an error kind.
    Expected<std::unique_ptr<codex_app::ChildProcess>, codex_app::SpawnError> spawn(
        const codex_app::SpawnRequest& request) const override {
        // Recorded before on_spawn runs, so refused starts also appear in spawned.
        spawned.push_back(request);
        if (on_spawn) {
            // A returned string becomes the SpawnError kind; nullopt lets the start go ahead.
            if (auto refused = on_spawn(request)) return Unexpected<codex_app::SpawnError>{{*refused}};
        }
        return std::unique_ptr<codex_app::ChildProcess>(std::make_unique<Child>(spawn_exit_code));
    }

    struct Child final : codex_app::ChildProcess {
        explicit Child(int code) : code(code) {}
        // The first poll already reports exited with the stored code, so a caller's wait ends at
        // once.
        State poll(int& exit_code) override {
            exit_code = code;
            return State::exited;
        }
        void kill() override {}
        int code;
    };

    std::function<void(std::uint64_t)> on_post_close;
    std::function<std::optional<std::string>(const codex_app::SpawnRequest&)> on_spawn;
    int spawn_exit_code = 0;
    mutable std::vector<std::uint64_t> closed_windows;
    mutable std::vector<codex_app::SpawnRequest> spawned;

    mutable std::mutex mutex;
    mutable std::vector<std::uint32_t> opened;
    mutable std::vector<std::uint32_t> terminated;
    mutable std::set<std::string> families_asked;
};

}  // namespace vorn::testing
