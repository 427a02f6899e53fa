// The model market page's commands: the priced models and the site's money.
#include "command_support.hpp"

#include "market/currency.hpp"
#include "market/market_view.hpp"
#include "vorn_api/account_data.hpp"
#include "vorn_api/site_status.hpp"

namespace vorn::app {

namespace {

net::awaitable<CommandResult> market(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        // Pricing needs a signed-in session. Site status is loaded afterwards, and the market view
        // is built from both.
        auto pricing = clear_session_if_unauthorized(svc, api::fetch_pricing(svc, *session));
        if (!pricing) return fail(pricing.error());
        auto site = service::load_site_status(svc);
        return json::value(market::market_view_to_json(market::build_market_view(*pricing, site)));
    });
}

net::awaitable<CommandResult> currency(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        // This command has no session check. It builds the currency display from the loaded site
        // status alone.
        auto site = service::load_site_status(ctx.svc());
        return json::value(market::currency_to_json(market::build_currency_display(site)));
    });
}

}  // namespace

void register_market_commands(CommandTable& table) {
    table["market"] = market;
    table["currency"] = currency;
}

}  // namespace vorn::app
