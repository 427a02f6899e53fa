// The account pages' commands: model market, top-up and diagnosis.
#include "command_support.hpp"

#include "market/market_view.hpp"
#include "service/site_status.hpp"
#include "vorn_api/account_data.hpp"

namespace vorn::app {

namespace {

// A stored session is required. If the pricing fetch answers "unauthorized", the session is
// cleared before the failure is returned. The site status is loaded with no failure path and only
// shapes the view.
net::awaitable<CommandResult> market(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        auto pricing = clear_session_if_unauthorized(svc, api::fetch_pricing(svc, *session));
        if (!pricing) return fail(pricing.error());
        auto site = service::load_site_status(svc);
        return json::value(market::market_view_to_json(market::build_market_view(*pricing, site)));
    });
}

}  // namespace

// Registers the market body under the name "market".
void register_account_commands(CommandTable& table) { table["market"] = market; }

}  // namespace vorn::app
