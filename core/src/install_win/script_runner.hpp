#pragma once
// Running the installation script through Windows PowerShell and reading the
// one-line JSON result it leaves. Every path reaches the interpreter as an
// argument of its own; nothing is spliced into a command line or into code.
#include "codex_app/launch.hpp"
#include "service/codex_platform.hpp"
#include "service/app_error.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::install_win {

inline constexpr std::string_view kScriptBlocked =
    "可能是杀毒软件或这台电脑的安全策略拦下了安装程序，请暂时允许后再试一次。";

struct ScriptResult {
    bool ok = false;
    std::string message;
    std::string version;
    bool visible = false;
    bool already = false;
    bool operator==(const ScriptResult&) const = default;
};

// <Windows>\System32\WindowsPowerShell\v1.0\powershell.exe
std::filesystem::path powershell_path();

// The interpreter's arguments for one run, in order.
std::vector<std::string> installer_arguments(const std::filesystem::path& script, const std::filesystem::path& result,
                                             const std::filesystem::path& log, const std::optional<std::string>& extra);

// A result file's bytes as a ScriptResult: UTF-8, leading U+FEFF marks and
// trailing white space dropped, one JSON object, no key twice.
std::optional<ScriptResult> parse_script_result(std::string_view bytes);

// The last line of a log that is not blank, trailing white space removed.
std::optional<std::string> last_log_line(std::string_view log);

// Runs the script in `work` as run `name` (result file name.result.json, log
// name.log), waiting at most `limit`, polling every 200 ms.
Result<ScriptResult> run_installer_script(const codex_app::CodexPlatform& platform,
                                          const std::filesystem::path& script, const std::filesystem::path& work,
                                          std::string_view name, const std::optional<std::string>& extra,
                                          std::chrono::milliseconds limit,
                                          Clock& clock);

}  // namespace vorn::install_win
