// The top-up page's commands: what may be paid how, the price of an amount, and paying.
#include "command_support.hpp"

#include "market/currency.hpp"
#include "util/path_text.hpp"
#include "vorn_api/site_status.hpp"
#include "vorn_api/account_data.hpp"
#include "vorn_api/topup.hpp"

namespace vorn::app {

namespace {

// Builds the top-up page's JSON from an offer; a method without its own minimum gets null, and
// each discount is an [amount, ratio] pair.
json::value offer_json(const api::TopupOffer& offer) {
    json::object o;
    o["online"] = offer.online;
    o["redemption"] = offer.redemption;
    o["minAmount"] = offer.min_amount;
    o["maxAmount"] = offer.max_amount;
    json::array options;
    for (auto amount : offer.amount_options) options.push_back(amount);
    o["amountOptions"] = std::move(options);
    json::array methods;
    for (const auto& m : offer.methods) {
        json::object method;
        method["id"] = m.id;
        method["name"] = m.name;
        method["minAmount"] = m.min_amount ? json::value(*m.min_amount) : json::value(nullptr);
        methods.push_back(std::move(method));
    }
    o["methods"] = std::move(methods);
    json::array discounts;
    for (const auto& d : offer.discounts) {
        // The writer prints a non-finite ratio as null.
        discounts.push_back(json::array{d.amount, d.ratio});
    }
    o["discounts"] = std::move(discounts);
    o["currency"] = market::currency_to_json(offer.currency);
    return o;
}

net::awaitable<CommandResult> topup_info(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto offer = api::fetch_topup_info(ctx.svc());
        if (!offer) return fail(offer.error());
        return offer_json(*offer);
    });
}

net::awaitable<CommandResult> topup_quote(const CommandContext& ctx, const Args& args) {
    std::int64_t amount = args.integer("amount");
    return blocking(ctx, [ctx, amount]() -> CommandResult {
        auto& svc = ctx.svc();
        // The offer is fetched on every quote so the amount is checked against the current limits,
        // and a bad amount fails before a session is required.
        auto offer = api::fetch_topup_info(svc);
        if (!offer) return fail(offer.error());
        if (auto checked = api::check_topup_amount(*offer, amount); !checked) return fail(checked.error());
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        // The quote result passes through clear_session_if_unauthorized before it is checked; the
        // price is returned as a bare JSON value.
        auto money = clear_session_if_unauthorized(svc, api::quote_topup_amount(svc, *session, amount));
        if (!money) return fail(money.error());
        return json::value(*money);
    });
}

net::awaitable<CommandResult> topup_pay(const CommandContext& ctx, const Args& args) {
    std::int64_t amount = args.integer("amount");
    std::string method = args.text("method");
    return blocking(ctx, [ctx, amount, method]() -> CommandResult {
        auto& svc = ctx.svc();
        // A failed order is logged under the top-up order label and then returned.
        auto payment = log_on_error(svc, "充值下单", api::start_topup_payment(svc, amount, method));
        if (!payment) return fail(payment.error());
        bool opened = false;
        // In the sandbox the order is still created but no page is opened, so opened stays false.
        if (!svc.paths.sandbox) {
            // The payment page is a filesystem path, converted to UTF-8 text for the framework's
            // opener.
            if (!ctx.framework->open(util::path_to_utf8(payment->page))) {
                // The order already exists at this point, so the message sends the user to the
                // site's top-up records instead of suggesting a retry.
                return fail("io", "订单已经创建，但没能打开浏览器。请到网站的充值记录里继续支付。");
            }
            opened = true;
        }
        json::object o;
        // The reply carries the amount to pay and whether the page was opened.
        o["money"] = payment->money;
        o["opened"] = opened;
        return json::value(std::move(o));
    });
}

}  // namespace

void register_topup_commands(CommandTable& table) {
    // Binds the command names the window calls to their handlers; a repeated name would replace
    // the earlier entry.
    table["topup_info"] = topup_info;
    table["topup_quote"] = topup_quote;
    table["topup_pay"] = topup_pay;
}

}  // namespace vorn::app
