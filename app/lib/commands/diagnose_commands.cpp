// The setup diagnosis command.
#include "command_support.hpp"

#include "diagnosis/diagnose.hpp"

namespace vorn::app {

namespace {

// Runs every diagnostic against the service and returns the items converted to JSON as the
// command's value. The command ignores its arguments.
net::awaitable<CommandResult> diagnose(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        return json::value(diagnosis::diagnose_items_to_json(diagnosis::run_diagnostics(ctx.svc())));
    });
}

}  // namespace

void register_diagnose_commands(CommandTable& table) { table["diagnose"] = diagnose; }

}  // namespace vorn::app
