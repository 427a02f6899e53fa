#pragma once
// Running a command-line tool for what it prints, the system's own way:
// posix_spawn in a process group here (tool_output_posix.cpp), CreateProcessW
// in a job object on Windows.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::catalog {

struct ToolRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program's own name, UTF-8
    // Set on top of the caller's environment (a name given here replaces the inherited one).
    std::vector<std::pair<std::string, std::filesystem::path::string_type>> environment;
    std::chrono::milliseconds run_limit{15'000};
    std::size_t max_output = 0;
};

// The tool's whole standard output when it exited by itself with 0 within the
// time limit, printing at most `max_output` bytes; otherwise nothing. Its
// standard input and error are the null device, and it gets no other handle
// of the caller. Blocks until the tool has ended or has been stopped, with all
// it started.
std::optional<std::string> run_tool_for_output(const ToolRun& run);

}  // namespace vorn::catalog
