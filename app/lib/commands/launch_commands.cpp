// Starting or restarting the Codex app.
#include "command_support.hpp"

#include "codex_app/launch.hpp"

namespace vorn::app {

namespace {

CommandResult launch(const CommandContext& ctx, bool restart) {
    auto& svc = ctx.svc();
    // Preset to a generic io failure. catch (...) leaves it in place, so any exception, not only
    // std::exception, ends as this failure.
    Result<codex_app::LaunchOutcome> outcome = fail("io", "启动 Codex 时出了意外。");
    try {
        outcome = codex_app::launch_codex_task(svc, restart);
    } catch (...) {
        // Reported as the unexpected failure set above.
    }
    // The state change is emitted after success and failure alike, before any logging.
    emit_state_changed(ctx);
    if (!outcome) {
        log_failure(svc, restart ? "重启 Codex" : "启动 Codex", outcome.error());
        return fail(outcome.error());
    }
    json::object o;
    o["started"] = outcome->started;
    o["message"] = outcome->message;
    return json::value(std::move(o));
}

net::awaitable<CommandResult> launch_codex(const CommandContext& ctx, const Args& args) {
    // restart is read before blocking. It chooses both the task's mode and the log label.
    bool restart = args.boolean("restart");
    return blocking(ctx, [ctx, restart]() -> CommandResult { return launch(ctx, restart); });
}

}  // namespace

void register_launch_commands(CommandTable& table) { table["launch_codex"] = launch_codex; }

}  // namespace vorn::app
