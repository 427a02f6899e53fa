#include "catalog/builtin_models.hpp"

#include "catalog/tool_output.hpp"
#include "util/utf8.hpp"

namespace vorn::catalog {

std::optional<std::string> list_builtin_models(const std::filesystem::path& tool,
                                               const std::filesystem::path& codex_home,
                                               const BuiltinListLimits& limits) {
    auto ran = run_tool_for_output(tool, {"debug", "models", "--bundled"}, codex_home, limits.run_limit,
                                   limits.max_output);
    if (!ran) return std::nullopt;
    const std::string& output = *ran;
    if (!utf8::is_valid(output)) return std::nullopt;
    const std::string_view rest = utf8::trim_start(output);
    if (rest.empty() || rest.front() != '{') return std::nullopt;
    return ran;
}

}  // namespace vorn::catalog
