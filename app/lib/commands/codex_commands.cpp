// The Codex app's location, local packages, the release manifest, the
// package download and the installation.
#include "command_support.hpp"

#include "service/codex_app_location.hpp"

namespace vorn::app {

namespace {

// Answers the snapshot after a location change, also as "state-changed".
CommandResult answer_snapshot(const CommandContext& ctx, Result<> changed) {
    if (!changed) return fail(changed.error());
    return emit_state_changed(ctx);
}

net::awaitable<CommandResult> choose_codex_app(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto picked = ctx.framework->pick_file(
            {"选择 Codex 桌面版（Codex 文件夹里的 ChatGPT.exe）", {{"程序", {"exe"}}}});
        if (!picked) return answer_snapshot(ctx, {});
        if (picked->empty() || !picked->is_absolute()) return fail("invalid_input", "选择的位置无效。");
        return answer_snapshot(ctx, service::set_codex_app_path(ctx.svc(), *picked));
    });
}

net::awaitable<CommandResult> clear_codex_app(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        return answer_snapshot(ctx, service::set_codex_app_path(ctx.svc(), std::nullopt));
    });
}

}  // namespace

void register_codex_commands(CommandTable& table) {
    table["choose_codex_app"] = choose_codex_app;
    table["clear_codex_app"] = clear_codex_app;
}

}  // namespace vorn::app
