#pragma once
// Running the Codex command-line tool for what it prints.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::catalog {

// Platform seam: posix_spawn on Linux (catalog/tool_output_posix.cpp),
// CreateProcessW with a job object on Windows (platform/windows).
//
// Runs `tool` with `args`, in the caller's environment with CODEX_HOME set to
// `codex_home`, standard input and error on the null device, no window, and
// only its output pipe inherited. Gives everything it printed when it exited
// by itself with 0 before `run_limit` passed; nothing when it could not be
// started, failed, ran too long or printed more than `max_output` bytes —
// then it is stopped together with whatever it started.
std::optional<std::string> run_tool_for_output(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                               const std::filesystem::path& codex_home,
                                               std::chrono::milliseconds run_limit, std::size_t max_output);

}  // namespace vorn::catalog
