// Announcements marked as seen, and the native side of the self-test module,
// which in this build never hands out a plan.
#include "command_support.hpp"

#include "service/launcher_state.hpp"

#include <algorithm>

namespace vorn::app {

namespace {

// Announcement ids are 64 hexadecimal characters; anything longer is not one.
constexpr std::size_t kMaxAnnouncementIdBytes = 64;

net::awaitable<CommandResult> mark_announcements_seen(const CommandContext& ctx, const Args& args) {
    std::vector<std::string> ids = args.text_list("ids");
    return blocking(ctx, [ctx, ids = std::move(ids)]() -> CommandResult {
        // A failed write is retried by the next save; the marks stay in memory.
        service::update_launcher_state(ctx.svc(), [&ids](service::ServiceState& state) {
            auto& seen = state.launcher_state.seen_announcements;
            for (const auto& id : ids) {
                if (id.size() > kMaxAnnouncementIdBytes) continue;
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
            }
        });
        return json::value(nullptr);
    });
}

net::awaitable<CommandResult> selftest_plan(const CommandContext&, const Args&) {
    return ready(json::value(nullptr));
}

net::awaitable<CommandResult> selftest_report(const CommandContext&, const Args& args) {
    (void)args.text("line");
    return ready(json::value(nullptr));
}

}  // namespace

void register_misc_commands(CommandTable& table) {
    table["mark_announcements_seen"] = mark_announcements_seen;
    table["selftest_plan"] = selftest_plan;
    table["selftest_report"] = selftest_report;
}

}  // namespace vorn::app
