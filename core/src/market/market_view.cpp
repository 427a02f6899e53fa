/*
 * Turns the raw price list into the market view. Groups are filtered, sorted by ratio and capped.
 * Each model gets a price kind and prices from tiers or its quota type, and is filed under its
 * vendor or a catch-all vendor. Models inside each vendor are ordered by models::sort_model_ids
 * with price keys. Vendors are then ranked by the earliest position any of their models takes in
 * one global id order. The JSON writers emit the view with fixed key orders.
 */
#include "market/market_view.hpp"

#include "models/model_list.hpp"
#include "models/models.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vorn::market {
namespace {

std::optional<double> usable(double v) {
    if (!is_usable_number(v)) return std::nullopt;
    return v;
}

// When usable_group is empty, every named group with a usable ratio is kept with an empty
// description. Otherwise only the groups listed there are kept, and a duplicated name keeps its
// first description.
std::vector<MarketGroup> build_groups(const api::RawPricing& pricing) {
    std::unordered_map<std::string_view, std::string_view> descriptions;
    for (const auto& [name, desc] : pricing.usable_group) descriptions.emplace(name, desc);

    std::vector<MarketGroup> groups;
    for (const auto& [name, ratio] : pricing.group_ratio) {
        if (utf8::is_blank(name) || !is_usable_number(ratio)) continue;
        std::string desc;
        if (!descriptions.empty()) {
            auto found = descriptions.find(name);
            if (found == descriptions.end()) continue;
            desc = clip_text(found->second);
        }
        groups.push_back({name, std::move(desc), ratio});
    }
    // Ascending by ratio, then by name. {vip 2, default 1, a 1} orders as a, default, vip.
    std::sort(groups.begin(), groups.end(), [](const MarketGroup& a, const MarketGroup& b) {
        if (a.ratio != b.ratio) return a.ratio < b.ratio;
        return a.name < b.name;
    });
    // The cap is applied after sorting, so the 200 lowest ratios survive.
    if (groups.size() > kMaxMarketGroups) groups.resize(kMaxMarketGroups);
    return groups;
}

void price_by_quota_type(const api::RawModel& raw, MarketModel& m) {
    // Per-token pricing with base = model_ratio × 2. For example, ratio 1.25 gives input 2.5, and
    // completion_ratio 4 gives output 10. An unusable base leaves kind "tokens" with no prices.
    // Cache prices appear only when their ratio is present and usable.
    if (raw.quota_type == 0) {
        m.kind = PriceKind::tokens;
        const double base = raw.model_ratio * 2.0;
        if (!is_usable_number(base)) return;
        m.input = base;
        m.output = usable(base * raw.completion_ratio);
        if (raw.cache_ratio && is_usable_number(*raw.cache_ratio)) m.cache = usable(base * *raw.cache_ratio);
        if (raw.create_cache_ratio && is_usable_number(*raw.create_cache_ratio))
            m.cache_write = usable(base * *raw.create_cache_ratio);
    } else if (raw.quota_type == 1) {
        m.kind = PriceKind::request;
        // With quota type 1, model_price is the price per call.
        m.per_call = usable(raw.model_price);
    } else {
        m.kind = PriceKind::unknown;
    }
}

void price_by_tiers(std::string_view expression, MarketModel& m) {
    auto tiers = parse_tiered_price(expression);
    // An expression that parse_tiered_price rejects is shown as "dynamic" with no prices.
    if (!tiers) {
        m.kind = PriceKind::dynamic;
        return;
    }
    m.kind = PriceKind::tokens;
    const PriceTier& first = tiers->front();
    m.input = first.input;
    m.output = first.output;
    m.cache = first.cache;
    m.cache_write = first.cache_write;
    // The first tier always sets the headline prices; the tier list itself is kept only when there
    // are two or more tiers.
    if (tiers->size() >= 2) m.tiers = std::move(*tiers);
}

std::vector<std::string> model_groups(const api::RawModel& raw,
                                      const std::unordered_set<std::string_view>& usable_names) {
    std::vector<std::string> groups;
    for (const auto& g : raw.enable_groups)
        if (usable_names.empty() || usable_names.count(g)) groups.push_back(g);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

MarketModel build_model(const api::RawModel& raw, const std::unordered_set<std::string_view>& usable_names) {
    MarketModel m;
    m.id = std::string(utf8::trim(raw.model_name));
    m.description = clip_text(raw.description);
    // Tiered pricing needs both the "tiered_expr" mode and a non-blank expression; anything else
    // falls back to the quota type.
    if (raw.billing_mode == "tiered_expr" && !utf8::is_blank(raw.billing_expr)) {
        price_by_tiers(raw.billing_expr, m);
    } else {
        price_by_quota_type(raw, m);
    }
    m.groups = model_groups(raw, usable_names);
    m.codex = models::is_openai_chat_model(raw.model_name);
    return m;
}

// Reorders models to follow `sorted_ids`; a repeated id takes its models in
// their earlier order. Models the order left out keep their place at the end.
std::vector<MarketModel> arrange(std::vector<MarketModel> models, const std::vector<std::string>& sorted_ids) {
    std::unordered_map<std::string_view, std::deque<std::size_t>> slots;
    // The slots map each id to its model indices in input order. For models [a1, b, a2] with order
    // [a, b, a], the result is a1, b, a2. With order [b], it is b, a1, a2.
    for (std::size_t i = 0; i < models.size(); ++i) slots[models[i].id].push_back(i);
    std::vector<bool> taken(models.size(), false);
    std::vector<MarketModel> out;
    out.reserve(models.size());
    for (const auto& id : sorted_ids) {
        auto found = slots.find(id);
        if (found == slots.end() || found->second.empty()) continue;
        const std::size_t i = found->second.front();
        found->second.pop_front();
        taken[i] = true;
        out.push_back(std::move(models[i]));
    }
    for (std::size_t i = 0; i < models.size(); ++i)
        if (!taken[i]) out.push_back(std::move(models[i]));
    return out;
}

void sort_vendor_models(MarketVendor& vendor) {
    std::vector<std::string> ids;
    std::vector<std::uint64_t> keys;
    for (const auto& m : vendor.models) {
        ids.push_back(m.id);
        // The price key is the input price, or the per-call price when there is no input price.
        keys.push_back(models::model_price_key(m.input ? m.input : m.per_call));
    }
    vendor.models = arrange(std::move(vendor.models), models::sort_model_ids(ids, false, keys));
}

void order_vendors(std::vector<MarketVendor>& vendors) {
    std::vector<std::string> ids;
    for (const auto& v : vendors)
        for (const auto& m : v.models) ids.push_back(m.id);
    // Every model gets the same price key, so this global order depends only on the ids.
    const std::vector<std::uint64_t> keys(ids.size(), models::model_price_key(std::nullopt));
    const std::vector<std::string> sorted = models::sort_model_ids(ids, false, keys);

    std::unordered_map<std::string_view, std::size_t> first_position;
    // emplace keeps the first position of an id that repeats.
    for (std::size_t i = 0; i < sorted.size(); ++i) first_position.emplace(sorted[i], i);

    std::vector<std::pair<std::size_t, std::size_t>> ranks;  // (rank, vendor index)
    for (std::size_t v = 0; v < vendors.size(); ++v) {
        std::size_t rank = std::numeric_limits<std::size_t>::max();
        for (const auto& m : vendors[v].models) {
            auto found = first_position.find(m.id);
            // A vendor ranks by its best-placed model. With the order [x, y, z], a vendor holding
            // y comes before one holding only z.
            if (found != first_position.end()) rank = std::min(rank, found->second);
        }
        ranks.emplace_back(rank, v);
    }
    // The stable sort keeps vendors with equal ranks in their earlier order; vendors with no
    // ranked model stay at the max rank.
    std::stable_sort(ranks.begin(), ranks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MarketVendor> ordered;
    ordered.reserve(vendors.size());
    for (const auto& [rank, v] : ranks) ordered.push_back(std::move(vendors[v]));
    vendors = std::move(ordered);
}

json::value optional_number(const std::optional<double>& v) {
    if (!v) return nullptr;
    return *v;
}

json::object tier_to_json(const PriceTier& t) {
    json::object o;
    o["upTo"] = t.up_to ? json::value(*t.up_to) : json::value(nullptr);
    o["input"] = t.input;
    o["output"] = optional_number(t.output);
    o["cache"] = optional_number(t.cache);
    o["cacheWrite"] = optional_number(t.cache_write);
    return o;
}

json::object model_to_json(const MarketModel& m) {
    json::object o;
    o["id"] = m.id;
    o["description"] = m.description;
    o["kind"] = price_kind_name(m.kind);
    o["input"] = optional_number(m.input);
    o["output"] = optional_number(m.output);
    o["cache"] = optional_number(m.cache);
    o["cacheWrite"] = optional_number(m.cache_write);
    o["perCall"] = optional_number(m.per_call);
    json::array tiers;
    for (const auto& t : m.tiers) tiers.push_back(tier_to_json(t));
    o["tiers"] = std::move(tiers);
    json::array groups;
    for (const auto& g : m.groups) groups.push_back(json::string(g));
    o["groups"] = std::move(groups);
    o["codex"] = m.codex;
    return o;
}

}  // namespace

std::string_view price_kind_name(PriceKind kind) {
    switch (kind) {
    case PriceKind::tokens: return "tokens";
    case PriceKind::request: return "request";
    case PriceKind::dynamic: return "dynamic";
    case PriceKind::unknown: break;
    }
    return "unknown";
}

// Counts code points, not bytes. 200 characters pass unchanged, and 201 become the first 200 plus
// "…".
std::string clip_text(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    if (utf8::code_point_count(trimmed) <= kClipChars) return std::string(trimmed);
    std::string out(utf8::take_chars(trimmed, kClipChars));
    out += "…";
    return out;
}

MarketView build_market_view(const api::RawPricing& pricing, const service::SiteStatus& site) {
    MarketView view;
    view.currency = build_currency_display(site);
    view.groups = build_groups(pricing);

    std::vector<MarketVendor> vendors;
    std::unordered_map<std::int64_t, std::size_t> vendor_at;
    for (const auto& v : pricing.vendors) {
        if (utf8::is_blank(v.name)) continue;
        // When two vendors share an id, the later one gets that id's models and the earlier one is
        // left empty.
        vendor_at[v.id] = vendors.size();  // a later vendor with the same id takes it
        vendors.push_back({clip_text(v.name), {}});
    }

    std::unordered_set<std::string_view> usable_names;
    for (const auto& [name, desc] : pricing.usable_group) usable_names.insert(name);

    MarketVendor others{std::string(kOtherVendor), {}};
    std::size_t taken = 0;
    // Blank names are skipped without counting. Only the first 3000 named models are kept.
    for (const auto& raw : pricing.data) {
        if (utf8::is_blank(raw.model_name)) continue;
        if (taken == kMaxMarketModels) break;
        ++taken;
        MarketModel model = build_model(raw, usable_names);
        auto found = vendor_at.find(raw.vendor_id);
        // Models whose vendor id matches no named vendor go to kOtherVendor, which is added after
        // all named vendors.
        if (found == vendor_at.end()) {
            others.models.push_back(std::move(model));
        } else {
            vendors[found->second].models.push_back(std::move(model));
        }
    }
    if (!others.models.empty()) vendors.push_back(std::move(others));
    // Removes vendors left without models, including the one replaced by a duplicate id.
    std::erase_if(vendors, [](const MarketVendor& v) { return v.models.empty(); });

    for (auto& v : vendors) sort_vendor_models(v);
    // Each vendor's own models are ordered first, then the vendors are ranked against each other.
    order_vendors(vendors);

    // model_count is the number of models kept, never more than 3000.
    for (const auto& v : vendors) view.model_count += v.models.size();
    view.vendors = std::move(vendors);
    return view;
}

json::object market_view_to_json(const MarketView& view) {
    json::object o;
    o["currency"] = currency_to_json(view.currency);
    json::array groups;
    for (const auto& g : view.groups) {
        json::object go;
        go["name"] = g.name;
        go["desc"] = g.desc;
        go["ratio"] = g.ratio;
        groups.push_back(std::move(go));
    }
    o["groups"] = std::move(groups);
    json::array vendors;
    for (const auto& v : view.vendors) {
        json::object vo;
        vo["name"] = v.name;
        json::array models;
        for (const auto& m : v.models) models.push_back(model_to_json(m));
        vo["models"] = std::move(models);
        vendors.push_back(std::move(vo));
    }
    o["vendors"] = std::move(vendors);
    o["modelCount"] = static_cast<std::uint64_t>(view.model_count);
    return o;
}

}  // namespace vorn::market
