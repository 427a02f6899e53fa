#pragma once
// The shop's public category and product lists turned into the shop page's
// groups, read leniently: whatever does not fit is left out, and every text
// is trimmed and bounded.
#include "service/app_error.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::api {

struct ShopItem {
    std::string slug;
    std::string title;
    std::string detail;
    std::string price;  // "¥45", "¥45.50"
    bool sold_out = false;
    std::optional<std::string> image;  // a "/uploads/..." path on the shop
    std::vector<std::string> tags;
    std::string stock;
    bool operator==(const ShopItem&) const = default;
};

struct ShopGroup {
    std::string name;
    std::vector<ShopItem> items;
    bool operator==(const ShopGroup&) const = default;
};

struct ShopCatalog {
    std::int64_t fetched_at = 0;  // Unix milliseconds
    std::vector<ShopGroup> groups;
    bool operator==(const ShopCatalog&) const = default;
};

inline constexpr std::string_view kShopCategoriesPath = "/api/v1/public/categories";
inline constexpr std::string_view kShopProductsPath = "/api/v1/public/products?page=1&page_size=100";
inline constexpr std::string_view kOtherShopGroup = "其他";
inline constexpr std::size_t kMaxShopCategories = 50;
inline constexpr std::size_t kMaxShopProducts = 300;

// True when a byte is outside a–z, 0–9, "_" and "-" (false for the empty text).
bool has_invalid_slug_char(std::string_view text);

// A display text: the string, or an object's "zh-CN" or first string value;
// whitespace runs become one space; at most 80 characters.
std::string localized_text(const json::value& value);

// The price text of a product's "price_amount", none when it is unusable.
std::optional<std::string> shop_price_text(const json::value& amount);

// Either body unreadable: "server" "商城返回的数据无法识别，请稍后重试。".
Result<ShopCatalog> parse_shop_catalog(std::string_view categories_body, std::string_view products_body,
                                       std::int64_t fetched_at);

}  // namespace vorn::api
