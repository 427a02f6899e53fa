// Offline Codex packages and the installation, on the integration layer's
// install_win module.
#include "command_support.hpp"

#include "install_win/install_task.hpp"
#include "install_win/packages.hpp"

namespace vorn::app {

namespace {

net::awaitable<CommandResult> codex_packages(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        json::array out;
        // Each local package becomes one JSON entry. No packages gives an empty array, not an
        // error.
        for (const auto& p : install_win::list_local_packages(ctx.svc())) out.push_back(install_win::codex_package_to_json(p));
        return json::value(std::move(out));
    });
}

net::awaitable<CommandResult> choose_codex_package(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto picked = ctx.framework->pick_file(
            {"选择 Codex 安装包（.zip、.dmg，或已经解开的 ChatGPT）", {{"安装包", {"zip", "dmg", "app"}}}});
        // A cancelled dialog returns null rather than a failure.
        if (!picked) return json::value(nullptr);
        // An empty or relative path is refused before inspection, so inspect_codex_package only
        // ever sees absolute paths.
        if (picked->empty() || !picked->is_absolute()) return fail("invalid_input", "选择的文件无效。");
        auto package =
            install_win::inspect_codex_package(*ctx.svc().codex_platform, *picked, install_win::PackageSource::picked);
        if (!package) return fail(package.error());
        return install_win::codex_package_to_json(*package);
    });
}

net::awaitable<CommandResult> install_codex(const CommandContext& ctx, const Args& args) {
    // The path is copied out of args before the blocking step, so the lambda owns its own string.
    std::string path = args.text("path");
    return blocking(ctx, [ctx, path]() -> CommandResult {
        auto& svc = ctx.svc();
        // Each progress report from the task is forwarded as an install-progress event carrying
        // step, state and note. The note is null when the report has none.
        auto sink = [&ctx](const install_win::InstallProgress& p) {
            json::object o;
            o["step"] = p.step;
            o["state"] = p.state;
            o["note"] = p.note ? json::value(*p.note) : json::value(nullptr);
            ctx.emit("install-progress", o);
        };
        // Preset to the generic failure. The catch below assigns the same message, so a
        // std::exception thrown by the task reports exactly like this preset.
        Result<install_win::InstallResult> outcome = fail("io", "安装 Codex 时出了意外。");
        try {
            outcome = install_win::install_codex_task(svc, path, sink);
        } catch (const std::exception&) {
            outcome = fail("io", "安装 Codex 时出了意外。");
        }
        // The state change is announced after success and failure alike, before the outcome is
        // inspected or logged.
        emit_state_changed(ctx);
        if (!outcome) {
            log_failure(svc, "安装 Codex", outcome.error());
            return fail(outcome.error());
        }
        json::object o;
        o["version"] = outcome->version;
        o["path"] = outcome->path;
        // replacedVersion is null when the result carries no replaced version.
        o["replacedVersion"] = outcome->replaced_version ? json::value(*outcome->replaced_version) : json::value(nullptr);
        return json::value(std::move(o));
    });
}

}  // namespace

void register_install_commands(CommandTable& table) {
    table["codex_packages"] = codex_packages;
    table["choose_codex_package"] = choose_codex_package;
    table["install_codex"] = install_codex;
}

}  // namespace vorn::app
