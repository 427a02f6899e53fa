/*
 * Runs the tool as "debug models --bundled" with CODEX_HOME set to codex_home under the caller's
 * run and output limits, and returns its output only when it is valid UTF-8 whose first
 * non-whitespace character is "{"; any failure gives nothing.
 */
#include "catalog/builtin_models.hpp"

#include "catalog/tool_output.hpp"
#include "util/utf8.hpp"

namespace vorn::catalog {

std::optional<std::string> list_builtin_models(const std::filesystem::path& tool,
                                               const std::filesystem::path& codex_home,
                                               const BuiltinListLimits& limits) {
    ToolRun run;
    run.program = tool;
    run.arguments = {"debug", "models", "--bundled"};
    run.environment = {{"CODEX_HOME", codex_home.native()}};
    run.run_limit = limits.run_limit;
    run.max_output = limits.max_output;
    auto output = run_tool_for_output(run);
    if (!output) return std::nullopt;
    if (!utf8::is_valid(*output)) return std::nullopt;
    const std::string_view rest = utf8::trim_start(*output);
    if (rest.empty() || rest.front() != '{') return std::nullopt;
    return output;
}

}  // namespace vorn::catalog
