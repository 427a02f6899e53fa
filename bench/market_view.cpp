// Building the market view from a full price list (3,000 models, 200 groups).
#include "market/market_view.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>

namespace {

using namespace vorn;

// 40 vendors, 250 groups and 3200 models. Vendor ids run 0 to 44, so ids 40 to 44 name no vendor.
// Each model's group list is unsorted and repeats "group-1". Every fifth model carries a tiered
// price expression, and every seventh has quota type 1.
api::RawPricing full_price_list() {
    api::RawPricing p;
    for (int v = 0; v < 40; ++v) p.vendors.push_back({v, "vendor " + std::to_string(v)});
    for (int g = 0; g < 250; ++g) {
        // The ratio is 0.1 times g % 37, so it runs from 0.0 to 3.6 and repeats every 37 groups.
        p.group_ratio.emplace_back("group-" + std::to_string(g), 0.1 * (g % 37));
        p.usable_group.emplace_back("group-" + std::to_string(g), "description of group " + std::to_string(g));
    }
    for (int i = 0; i < 3200; ++i) {
        api::RawModel m;
        m.model_name = (i % 3 ? "claude-model-" : "gpt-model-") + std::to_string(i);
        m.description = std::string(300, 'd');
        m.vendor_id = i % 45;
        m.quota_type = i % 7 == 0 ? 1 : 0;
        m.model_ratio = 0.5 + (i % 11);
        m.model_price = 0.01 * (i % 5);
        m.completion_ratio = 4;
        m.cache_ratio = 0.1;
        m.enable_groups = {"group-3", "group-1", "group-2", "group-1"};
        if (i % 5 == 0) {
            m.billing_mode = "tiered_expr";
            m.billing_expr =
                R"(v1:len <= 32000 ? tier("a", p*1+c*4) : (len <= 128000 ? tier("b", p*2+c*8) : tier("c", p*4+c*16)))";
        }
        p.data.push_back(std::move(m));
    }
    return p;
}

void BM_BuildMarketView(benchmark::State& state) {
    // The price list and the default site status are built once, outside the timed loop.
    const api::RawPricing pricing = full_price_list();
    const service::SiteStatus site;
    for (auto _ : state) {
        auto view = market::build_market_view(pricing, site);
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_BuildMarketView)->Unit(benchmark::kMillisecond);

void BM_ParseTieredPrice(benchmark::State& state) {
    const std::string expr =
        R"(len <= 200000 ? tier("base", p*3+c*15+cr*0.3+cc*3.75) : tier("long", p*6+c*22.5+cr*0.6+cc*7.5))";
    // Times only the parsing of one two-tier expression.
    for (auto _ : state) benchmark::DoNotOptimize(market::parse_tiered_price(expr));
}
BENCHMARK(BM_ParseTieredPrice);

}  // namespace

BENCHMARK_MAIN();
