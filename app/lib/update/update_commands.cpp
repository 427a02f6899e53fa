// The self-update commands: check_update asks the update endpoint for a newer
// release and remembers it, install_update downloads, verifies and installs
// the remembered one. Every front (the window, tools/vorn-command) reaches the
// same bodies; what differs between fronts (the public key, the running
// version, the program file and how it restarts) comes from the framework's
// updater facility.
#include "command_support.hpp"

#include "update/updater.hpp"

namespace vorn::app {

namespace {

std::string state_not_registered(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + ": shared state `" + std::string(key) + "` is not registered";
}

json::value progress_json(const update::UpdateProgress& progress) {
    json::object o;
    o["phase"] = progress.phase;
    o["received"] = progress.received;
    o["total"] = progress.total ? json::value(*progress.total) : json::value(nullptr);
    return o;
}

// The facility's environment with this service's log folder and progress
// events to every window.
update::UpdateEnv update_env(const CommandContext& ctx, const update::UpdaterFacility& facility) {
    update::UpdateEnv env = facility.env;
    env.app_home = ctx.svc().paths.app_home;
    std::shared_ptr<Framework> framework = ctx.framework;
    env.emit_progress = [framework](const update::UpdateProgress& p) {
        framework->emit("update-progress", progress_json(p));
    };
    return env;
}

json::value update_info_json(const update::UpdateInfo& info) {
    json::object o;
    o["version"] = info.version;
    o["current"] = info.current;
    o["notes"] = info.notes ? json::value(json::string(*info.notes)) : json::value(nullptr);
    return o;
}

net::awaitable<CommandResult> check_update(const CommandContext& ctx, const Args&) {
    std::shared_ptr<update::UpdaterConfig> source = ctx.framework->states().source();
    if (!source) throw ArgumentRejected{state_not_registered(ctx.name, "source")};
    std::shared_ptr<update::PendingUpdate> pending = ctx.framework->states().pending();
    if (!pending) throw ArgumentRejected{state_not_registered(ctx.name, "pending")};
    std::shared_ptr<const update::UpdaterFacility> facility = ctx.framework->states().updater();
    return blocking(ctx, [ctx, source, pending, facility]() -> CommandResult {
        if (!facility) return fail("unsupported", update::kNoUpdaterMessage);
        auto info = update::check_update(facility->settings, *source, *pending, update_env(ctx, *facility));
        if (!info) return fail(info.error());
        if (!*info) return json::value(nullptr);
        return update_info_json(**info);
    });
}

net::awaitable<CommandResult> install_update(const CommandContext& ctx, const Args&) {
    std::shared_ptr<update::PendingUpdate> pending = ctx.framework->states().pending();
    if (!pending) throw ArgumentRejected{state_not_registered(ctx.name, "pending")};
    std::shared_ptr<const update::UpdaterFacility> facility = ctx.framework->states().updater();
    return blocking(ctx, [ctx, pending, facility]() -> CommandResult {
        // Without a facility no check can have found anything to install.
        if (!facility) return fail("not_found", update::kNothingPendingMessage);
        auto done = update::install_update(facility->settings, *pending, update_env(ctx, *facility));
        if (!done) return fail(done.error());
        return json::value(nullptr);
    });
}

}  // namespace

void register_update_commands(CommandTable& table) {
    table["check_update"] = check_update;
    table["install_update"] = install_update;
}

}  // namespace vorn::app
