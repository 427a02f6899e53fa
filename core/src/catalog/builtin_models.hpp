#pragma once
// The model list built into a Codex version, printed by its command-line tool
// ("debug models --bundled"): every setting Codex needs for each model it knows.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn::catalog {

// Far above any real list (a few hundred KiB): a tool that prints without end
// is stopped there instead of filling memory.
inline constexpr std::size_t kMaxBuiltinListBytes = 16 * 1024 * 1024;

struct BuiltinListLimits {
    std::chrono::milliseconds run_limit{15'000};
    std::size_t max_output = kMaxBuiltinListBytes;
};

// Runs the tool with CODEX_HOME set to `codex_home` and returns its whole
// standard output when it exits with 0 within the time limit and printed one
// JSON object (valid UTF-8, starting with "{" after white space); otherwise
// nothing. Blocks until the tool has ended or has been stopped.
std::optional<std::string> list_builtin_models(const std::filesystem::path& tool,
                                               const std::filesystem::path& codex_home,
                                               const BuiltinListLimits& limits = {});

}  // namespace vorn::catalog
