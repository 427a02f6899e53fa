// Switching Codex back to the user's own ChatGPT sign-in.
#include "command_support.hpp"

#include "codex_config/config_text.hpp"
#include "codex_config/guarded_write.hpp"
#include "codex_config/official_config.hpp"
#include "codex_config/provider.hpp"
#include "codex_config/status.hpp"
#include "codex_config/uses_bridge.hpp"

#include <system_error>

namespace vorn::app {

namespace {

namespace fs = std::filesystem;

// No backup and changed false is also the outcome when config.toml is not the service's and
// nothing was written.
struct SwitchOutcome {
    std::optional<fs::path> backup_dir;
    bool changed = false;
};

// Steps that may fail; on failure nothing has been written.
Result<SwitchOutcome> restore_codex_config(const service::LauncherPaths& paths) {
    // The home guard runs first; its failure stops the switch before config.toml is even read.
    if (auto guard = service::guard_codex_home(paths); !guard) return fail(guard.error());
    auto read = codex_config::read_config_text(paths.codex_home / "config.toml");
    if (!read) return fail(read.error());
    // A file the service does not own is left exactly as it is.
    if (!codex_config::parse_codex_status(read->text).is_vorn) return SwitchOutcome{};

    // The official text is built from the current file together with the baseline visited under
    // app_home. A failure here leaves the file untouched.
    auto text = codex_config::restore_official_text(read->text, codex_config::visit_codex_baseline(paths.app_home));
    if (!text) return fail(text.error());
    // The write receives the original read result as well as the new text, under the label
    // switch_official.
    auto written = codex_config::guarded_write_config(paths, *read, *text, "switch_official");
    if (!written) return fail(written.error());
    // The next one-click configuration records a fresh baseline.
    std::error_code ignored;
    // Errors removing the baseline are ignored, because the config is already written.
    fs::remove(paths.app_home / codex_config::kBaselineFile, ignored);
    return SwitchOutcome{written->backup_dir, written->changed};
}

void drop_unused_catalog(const service::LauncherPaths& paths) {
    auto now = codex_config::read_config_text(paths.codex_home / "config.toml");
    // The catalog file is kept while config.toml still names it. Otherwise it is deleted, errors
    // ignored; that includes when config.toml cannot be read.
    if (now && now->raw && now->text.find(codex_config::kCatalogFileName) != std::string::npos) return;
    std::error_code ignored;
    fs::remove(paths.codex_home / codex_config::kCatalogFileName, ignored);
}

CommandResult switch_to_official(const CommandContext& ctx) {
    auto& svc = ctx.svc();
    // Held until the record is saved, so it describes the config.toml written here.
    const service::FileLock state_file_lock = service::lock_state_file(svc);
    auto outcome = restore_codex_config(svc.paths);
    if (!outcome) {
        log_failure(svc, "切换官方登录", outcome.error());
        return fail(outcome.error());
    }
    drop_unused_catalog(svc.paths);
    service::update_launcher_state(svc, state_file_lock, [&](service::ServiceState& all) {
        // applied is cleared on every successful switch, even when the file was not the service's.
        // config_changed_at moves only when the write changed the file.
        all.launcher_state.applied.reset();
        if (outcome->changed) all.launcher_state.config_changed_at = static_cast<std::uint64_t>(svc.clock->now_millis());
    });
    emit_state_changed(ctx);
    // The tray is synced with whether Codex uses the bridge after the switch.
    ctx.framework->sync_tray(codex_config::codex_uses_bridge(svc));
    json::object o;
    // backupDir is null when this switch made no backup.
    o["backupDir"] = outcome->backup_dir ? json::value(outcome->backup_dir->string()) : json::value(nullptr);
    return json::value(std::move(o));
}

net::awaitable<CommandResult> switch_official(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult { return switch_to_official(ctx); });
}

}  // namespace

void register_official_commands(CommandTable& table) {
    table["switch_official"] = switch_official;
}

}  // namespace vorn::app
