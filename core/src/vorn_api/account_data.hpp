#pragma once
// What the signed-in user may buy and use: groups, the models of a group,
// the price list, and one price figure per model for the model lists.
#include "market/market_view.hpp"
#include "service/app_error.hpp"
#include "market/pricing.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::service {
struct Service;
struct Session;
}  // namespace vorn::service

namespace vorn::api {

struct GroupChoice {
    std::string name;
    std::string description;
    bool operator==(const GroupChoice&) const = default;
};

using PriceMap = std::unordered_map<std::string, double>;

// Readers of the replies' data, separate from the requests.
Result<std::vector<GroupChoice>> read_groups(const json::value& data);
Result<std::vector<std::string>> read_model_ids(const json::value& data);

Result<std::vector<GroupChoice>> fetch_groups(service::Service& service, const service::Session& session);
Result<std::vector<std::string>> fetch_user_models(service::Service& service, const service::Session& session,
                                                   std::string_view group);
Result<RawPricing> fetch_pricing(service::Service& service, const service::Session& session);

// The entry's input price, else its per-call price; nothing when it has neither.
void add_model_price(PriceMap& prices, const market::MarketModel& model);
// Never fails: an unreadable price list gives an empty map.
PriceMap load_model_prices(service::Service& service, const service::Session& session);

}  // namespace vorn::api
