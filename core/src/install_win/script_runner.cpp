/*
 * Runs the installation script under Windows PowerShell and turns its result file into a
 * ScriptResult. run_installer_script deletes any old result file, starts the interpreter with
 * installer_arguments, and polls the child every 200 ms against a steady clock until it exits or
 * the limit passes. It then parses the result file strictly. If that fails, the error carries the
 * exit code and the last non-blank log line, or kScriptBlocked when the log gives nothing.
 */
#include "install_win/script_runner.hpp"

#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <fstream>
#include <iterator>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

// Returns nullopt if the file cannot be opened or the stream goes bad while reading; an empty file
// gives an empty string.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The UTF-8 encoding of U+FEFF.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

fs::path powershell_path() {
    // A fixed path under the Windows folder, so no search of PATH decides which interpreter runs.
    return codex_app::windows_folder() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

std::vector<std::string> installer_arguments(const fs::path& script, const fs::path& result, const fs::path& log,
                                             const std::optional<std::string>& extra) {
    // Each path is a separate argument. `extra`, when given, is added as one more argument after
    // "-Log".
    std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                     util::path_to_utf8(script), "-Quiet", "-Result", util::path_to_utf8(result), "-Log", util::path_to_utf8(log)};
    if (extra) args.push_back(*extra);
    return args;
}

std::optional<ScriptResult> parse_script_result(std::string_view bytes) {
    // The whole input must be valid UTF-8 before any BOM is stripped. The loop strips repeated
    // marks, so "\xEF\xBB\xBF\xEF\xBB\xBF{}" parses as "{}".
    if (!utf8::is_valid(bytes)) return std::nullopt;
    while (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
    bytes = utf8::trim_end(bytes);
    json::ParseOptions options;
    // A key given twice makes the parse fail, so the function returns nullopt instead of picking
    // one value.
    options.reject_duplicate_keys = true;
    auto parsed = json::parse(bytes, options);
    if (!parsed || !parsed.parsed->is_object()) return std::nullopt;
    ScriptResult result;
    for (const auto& member : parsed.parsed->get_object()) {
        const auto& v = member.value();
        const std::string_view key = member.key();
        // A known key with the wrong JSON type rejects the whole result. Unknown keys are ignored,
        // and missing keys keep their defaults (false or empty).
        if (key == "ok" || key == "visible" || key == "already") {
            if (!v.is_bool()) return std::nullopt;
            (key == "ok" ? result.ok : key == "visible" ? result.visible : result.already) = v.get_bool();
        } else if (key == "message" || key == "version") {
            if (!v.is_string()) return std::nullopt;
            (key == "message" ? result.message : result.version) = std::string(v.get_string());
        }
    }
    return result;
}

std::optional<std::string> last_log_line(std::string_view log) {
    std::optional<std::string> last;
    std::size_t at = 0;
    // The test is `<=` so that the text after the last newline is also examined. For "a\nb\n\n"
    // the lines are "a", "b", "" and "", and the result is "b".
    while (at <= log.size()) {
        const std::size_t end = log.find('\n', at);
        std::string_view line = log.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        line = utf8::trim_end(line);
        if (!line.empty() && !utf8::is_blank(line)) last = std::string(line);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return last;
}

Result<ScriptResult> run_installer_script(const codex_app::CodexPlatform& platform, const fs::path& script,
                                          const fs::path& work, std::string_view name,
                                          const std::optional<std::string>& extra, std::chrono::milliseconds limit,
                                          Clock& clock) {
    const fs::path result_file = work / util::path_from_utf8(std::string(name) + ".result.json");
    const fs::path log_file = work / util::path_from_utf8(std::string(name) + ".log");
    std::error_code ec;
    // Removing any earlier run's result file keeps it from being read as this run's outcome if the
    // script writes none.
    fs::remove(result_file, ec);

    codex_app::SpawnRequest request;
    request.program = powershell_path();
    request.args = installer_arguments(script, result_file, log_file, extra);
    auto child = platform.spawn(request);
    if (!child) return fail("io", "安装程序没有启动起来（" + child.error().kind + "）。");

    const std::int64_t started = clock.steady_millis();
    int exit_code = 0;
    for (;;) {
        const auto state = (*child)->poll(exit_code);
        if (state == codex_app::ChildProcess::State::exited) break;
        // The limit is measured from spawn on the steady clock. An unknown child state is handled
        // like a timeout: the child is killed and the call fails. A 60000 ms limit allows about
        // 300 polls.
        if (state == codex_app::ChildProcess::State::unknown || clock.steady_millis() - started >= limit.count()) {
            (*child)->kill();
            return fail("io", "安装程序等了太久，已经停下。请再试一次。");
        }
        clock.sleep_millis(200);
    }

    // A result file that parses is returned whatever the exit code, including one with ok = false;
    // the caller has to check `ok`.
    if (auto bytes = read_whole(result_file)) {
        if (auto parsed = parse_script_result(*bytes)) return *parsed;
    }
    // kScriptBlocked is the detail only when the log is missing or has no non-blank line.
    std::string detail(kScriptBlocked);
    if (auto log = read_whole(log_file)) {
        if (auto line = last_log_line(*log)) detail = *line;
    }
    return fail("io", "安装没有完成（安装程序异常结束，代码 " + std::to_string(exit_code) + "）。" + detail);
}

}  // namespace vorn::install_win
