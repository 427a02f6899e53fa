#pragma once
// The price list turned into what the market page and the model lists show:
// groups with their ratios, vendors in model order, and per-model prices in
// US dollars at group ratio 1.
#include "market/currency.hpp"
#include "market/tiered_price.hpp"
#include "service/site_status.hpp"
#include "util/json.hpp"
#include "market/pricing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::market {

enum class PriceKind { tokens, request, dynamic, unknown };
std::string_view price_kind_name(PriceKind kind);

struct MarketGroup {
    std::string name;
    std::string desc;
    double ratio = 1;
};

struct MarketModel {
    std::string id;
    std::string description;
    PriceKind kind = PriceKind::unknown;
    std::optional<double> input;
    std::optional<double> output;
    std::optional<double> cache;
    std::optional<double> cache_write;
    std::optional<double> per_call;
    std::vector<PriceTier> tiers;  // only when the expression has two or more
    std::vector<std::string> groups;
    bool codex = false;
};

struct MarketVendor {
    std::string name;
    std::vector<MarketModel> models;
};

struct MarketView {
    CurrencyDisplay currency;
    std::vector<MarketGroup> groups;
    std::vector<MarketVendor> vendors;
    std::size_t model_count = 0;
};

inline constexpr std::size_t kMaxMarketModels = 3000;
inline constexpr std::size_t kMaxMarketGroups = 200;
inline constexpr std::size_t kClipChars = 200;
inline constexpr std::string_view kOtherVendor = "其他";

// Trimmed; above 200 characters, the first 200 followed by "…".
std::string clip_text(std::string_view text);

// Vendors and their models follow the model order of the model vocabulary.
MarketView build_market_view(const api::RawPricing& pricing, const service::SiteStatus& site);

// The market document: currency, groups, vendors, modelCount, keys in that order.
json::object market_view_to_json(const MarketView& view);

}  // namespace vorn::market
