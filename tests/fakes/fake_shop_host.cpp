/*
 * Returns fixed category and product lists as JSON arrays, built anew on each call. The data mixes
 * shapes that a reader must accept: names and titles either as a locale-keyed object or as a plain
 * string, prices as a string, a float or an integer, and optional fields such as tags, sort and
 * stock counts missing from some entries.
 */
#include "fakes/fake_shop_host.hpp"

namespace vorn::testing {

json::array FakeShopHost::sample_categories() {
    return json::array{
        json::object{{"id", 1}, {"name", json::object{{"zh-CN", "ChatGPT 会员"}, {"en", "ChatGPT Plus"}}}, {"sort", 1}},
        json::object{{"id", 2}, {"name", "Claude 会员"}},
    };
}

// The gift card's category_id 99 matches neither sample category, and it has no is_sold_out or
// images field.
json::array FakeShopHost::sample_products() {
    return json::array{
        json::object{{"slug", "chatgpt-plus-1m"},
                     {"title", json::object{{"zh-CN", "ChatGPT Plus | ChatGPT 会员 | 1 个月"}}},
                     {"category_id", 1},
                     {"price_amount", "45.00"},
                     {"is_sold_out", false},
                     {"images", json::array{"/uploads/products/plus.png"}},
                     {"tags", json::array{"热卖", "ChatGPT 会员", "自动发货"}},
                     {"fulfillment_type", "auto"},
                     {"auto_stock_available", 12},
                     {"stock_display", "exact"},
                     {"stock_status", "in_stock"}},
        json::object{{"slug", "claude-pro-1m"},
                     {"title", "Claude Pro｜1 个月"},
                     {"category_id", 2},
                     {"price_amount", 139.5},
                     {"is_sold_out", true},
                     {"images", json::array{"/uploads/products/claude.png"}},
                     {"stock_status", "unlimited"}},
        json::object{{"slug", "gift-card"},
                     {"title", "礼品卡"},
                     {"category_id", 99},
                     {"price_amount", 100},
                     {"stock_status", "low_stock"}},
    };
}

}  // namespace vorn::testing
