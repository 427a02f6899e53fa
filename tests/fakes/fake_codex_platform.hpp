#pragma once
// A scripted package list, process table and window list for Codex detection tests.
#include "codex_app/win/codex_platform.hpp"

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
    std::optional<std::vector<Process>> processes = std::vector<Process>{};
    std::vector<codex_app::WindowEntry> windows;

    std::vector<std::string> packages_by_family(std::string_view family) const override {
        std::vector<std::string> names;
        families_asked.insert(std::string(family));
        for (const auto& [name, path] : packages) names.push_back(name);
        return names;
    }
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
    std::optional<codex_app::ProcessDetails> query_process(std::uint32_t pid) const override {
        std::lock_guard lock(mutex);
        opened.push_back(pid);
        for (const auto& p : *processes) {
            if (p.pid == pid) return p.details;
        }
        return std::nullopt;
    }
    std::vector<codex_app::WindowEntry> top_level_windows() const override { return windows; }
    bool terminate_process(std::uint32_t pid) const override {
        std::lock_guard lock(mutex);
        terminated.push_back(pid);
        return true;
    }

    mutable std::mutex mutex;
    mutable std::vector<std::uint32_t> opened;
    mutable std::vector<std::uint32_t> terminated;
    mutable std::set<std::string> families_asked;
};

}  // namespace vorn::testing
