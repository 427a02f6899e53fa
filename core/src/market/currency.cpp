/*
 * Maps the site's quota display type to a currency symbol, the value of one US dollar, and a flag
 * for showing raw tokens; currency_to_json writes that choice out.
 */
#include "market/currency.hpp"

namespace vorn::market {
namespace {

// NaN compares false, so it counts as "not above 0" like zero and negatives.
double positive_or_one(double rate) { return rate > 0 ? rate : 1.0; }

}  // namespace

// Exact, case-sensitive type match. Any other type, including an empty one, shows dollars at rate
// 1. A rate that is not above 0 becomes 1, so "CNY" with rate 0 shows "¥" at 1.0.
CurrencyDisplay build_currency_display(const service::SiteStatus& site) {
    const std::string& type = site.quota_display_type;
    if (type == "CNY") return {"¥", positive_or_one(site.usd_exchange_rate), false};
    if (type == "TOKENS") return {"", 1.0, true};
    if (type == "CUSTOM") {
        std::string symbol = site.custom_currency_symbol.empty() ? "¤" : site.custom_currency_symbol;
        return {std::move(symbol), positive_or_one(site.custom_currency_exchange_rate), false};
    }
    return {"$", 1.0, false};
}

json::object currency_to_json(const CurrencyDisplay& currency) {
    json::object o;
    o["symbol"] = currency.symbol;
    o["rate"] = currency.rate;
    o["tokens"] = currency.tokens;
    return o;
}

}  // namespace vorn::market
