#pragma once
// How the window shows money: a symbol and the worth of one US dollar, or raw
// quota tokens.
#include "service/site_status.hpp"
#include "util/json.hpp"

#include <string>

namespace vorn::market {

struct CurrencyDisplay {
    std::string symbol;
    double rate = 1.0;
    bool tokens = false;
    bool operator==(const CurrencyDisplay&) const = default;
};

CurrencyDisplay build_currency_display(const service::SiteStatus& site);

// {"symbol", "rate", "tokens"} in this order.
json::object currency_to_json(const CurrencyDisplay& currency);

}  // namespace vorn::market
