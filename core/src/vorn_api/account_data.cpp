/*
 * Fetches the signed-in user's groups, the model ids of a group and the price list from the web
 * service, each built with build_authed_request and sent through the service's API client, and
 * turns the replies into plain values. The read_ functions decode reply data without making
 * requests. Errors from building or sending a request are passed on unchanged. load_model_prices
 * builds the market view from the price list and the site status and keeps one price figure per
 * model id.
 */
#include "vorn_api/account_data.hpp"

#include "service/service.hpp"
#include "vorn_api/pricing_record.hpp"
#include "vorn_api/record_fields.hpp"
#include "vorn_api/site_status.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

namespace vorn::api {

Result<std::vector<GroupChoice>> read_groups(const json::value& data) {
    // The data is an object keyed by group name; each group's "desc" is optional and defaults to
    // empty, and the groups keep the object's member order.
    if (!data.is_object()) return fail("server", "网站返回的分组格式和预期不一致。");
    std::vector<GroupChoice> groups;
    for (const auto& member : data.get_object()) {
        std::string description;
        if (auto desc = json::string_at(member.value(), "desc")) description = std::string(*desc);
        groups.push_back({std::string(member.key()), std::move(description)});
    }
    return groups;
}

Result<std::vector<std::string>> read_model_ids(const json::value& data) {
    std::vector<std::string> ids;
    // A null data member means no models and gives an empty list rather than an error.
    if (data.is_null()) return ids;
    if (!data.is_array()) return fail("server", kUnexpectedData);
    for (const auto& e : data.get_array()) {
        // A single non-string entry rejects the whole list.
        if (!e.is_string()) return fail("server", kUnexpectedData);
        ids.emplace_back(e.get_string());
    }
    return ids;
}

Result<std::vector<GroupChoice>> fetch_groups(service::Service& service, const service::Session& session) {
    auto request = build_authed_request(service, "GET", "/api/user/self/groups", session);
    if (!request) return fail(std::move(request).error());
    auto reply = send_api_request(*service.api_client, *request);
    if (!reply) return fail(std::move(reply).error());
    return read_groups(reply->data);
}

Result<std::vector<std::string>> fetch_user_models(service::Service& service, const service::Session& session,
                                                   std::string_view group) {
    // The group is form-encoded so that characters such as "&" or spaces cannot break the query
    // string.
    auto request = build_authed_request(service, "GET", "/api/user/models?group=" + form_encode(group), session);
    if (!request) return fail(std::move(request).error());
    auto reply = send_api_request(*service.api_client, *request);
    if (!reply) return fail(std::move(reply).error());
    return read_model_ids(reply->data);
}

Result<RawPricing> fetch_pricing(service::Service& service, const service::Session& session) {
    auto request = build_authed_request(service, "GET", "/api/pricing", session);
    if (!request) return fail(std::move(request).error());
    // The pricing reply comes back unparsed and is handed whole to decode_pricing instead of
    // taking a data member.
    auto document = send_api_request_raw(*service.api_client, *request);
    if (!document) return fail(std::move(document).error());
    auto pricing = decode_pricing(*document);
    // Any decode failure is reported as a "server" error with the generic unexpected-data message.
    if (!pricing) return fail("server", kUnexpectedData);
    return std::move(*pricing);
}

void add_model_price(PriceMap& prices, const market::MarketModel& model) {
    // The input price wins over the per-call price; a model id met again in a later vendor
    // overwrites the earlier figure.
    if (model.input) {
        prices[model.id] = *model.input;
    } else if (model.per_call) {
        prices[model.id] = *model.per_call;
    }
}

PriceMap load_model_prices(service::Service& service, const service::Session& session) {
    PriceMap prices;
    auto pricing = fetch_pricing(service, session);
    // A failed fetch is not reported; callers get an empty map and show no prices.
    if (!pricing) return prices;
    const service::SiteStatus site = service::load_site_status(service);
    const market::MarketView view = market::build_market_view(*pricing, site);
    for (const auto& vendor : view.vendors)
        for (const auto& model : vendor.models) add_model_price(prices, model);
    return prices;
}

}  // namespace vorn::api
