/*
 * Turns the two public shop replies, the category list and the product list, into a catalog of
 * named groups. Each reply must be a JSON object whose "data" is an array. read_product reads each
 * product leniently: it drops a product without a usable slug, title or price, and trims and
 * bounds the rest. Each product goes to the category whose id matches its "category_id", with that
 * category's name removed from its detail and tags. Unmatched products go to a final
 * kOtherShopGroup group, and categories left without products are omitted.
 */
#include "vorn_api/shop.hpp"

#include "util/utf8.hpp"
#include "vorn_api/decimal.hpp"
#include "vorn_api/record_fields.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorn::api {
namespace {

constexpr std::string_view kUnreadable = "商城返回的数据无法识别，请稍后重试。";
constexpr std::string_view kPieceJoin = " · ";

struct ShopCategory {
    std::int64_t id = 0;
    std::string name;
    std::vector<ShopItem> items;
};

// Runs of white space become one space; the ends are trimmed.
std::string squeeze_spaces(std::string_view text) {
    std::string out;
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = utf8::next(text, pos);
        if (utf8::is_white_space(c)) {
            // The flag is only set once something has been written, so leading white space is
            // dropped. Trailing white space sets the flag but nothing follows, so it is dropped
            // too; "  a \t b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(at, pos - at));
    }
    return out;
}

// Returns a copy of the "data" array. It returns none when the body is not a JSON object or "data"
// is missing or not an array.
std::optional<json::array> read_list(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed || !parsed.parsed->is_object()) return std::nullopt;
    const json::value* data = json::find(parsed.parsed->get_object(), "data");
    if (!data || !data->is_array()) return std::nullopt;
    return data->get_array();
}

// Splits on ASCII "|" and full-width U+FF5C, trimming each piece and dropping empty ones; "Pro |
// 30 days || fast" gives "Pro", "30 days", "fast".
std::vector<std::string> split_title(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    auto take = [&](std::size_t end) {
        const std::string_view piece = utf8::trim(text.substr(start, end - start));
        if (!piece.empty()) pieces.emplace_back(piece);
    };
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = utf8::next(text, pos);
        if (c == U'|' || c == U'\uFF5C') {
            take(at);
            start = pos;
        }
    }
    take(text.size());
    return pieces;
}

// Joins pieces from index `from` on with " · "; a `from` at or past the end gives empty text.
std::string join(const std::vector<std::string>& pieces, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (i > from) out += kPieceJoin;
        out += pieces[i];
    }
    return out;
}

// This undoes join. An empty detail gives no pieces rather than one empty piece.
std::vector<std::string> split_detail(std::string_view detail) {
    std::vector<std::string> pieces;
    if (detail.empty()) return pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = detail.find(kPieceJoin, start);
        // When no separator is left, at is npos, so at - start reaches past the end and substr
        // takes the whole rest.
        pieces.emplace_back(detail.substr(start, at - start));
        if (at == std::string_view::npos) break;
        start = at + kPieceJoin.size();
    }
    return pieces;
}

bool is_image_path_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

// Only the first string entry of "images" is judged. If it fails the checks, the product gets no
// image even when a later entry would pass. The checks are a "/uploads/" prefix, at most 200
// bytes, no "..", and only path-safe ASCII bytes.
std::optional<std::string> read_image(const json::object& product) {
    const json::value* images = json::find(product, "images");
    if (!images || !images->is_array()) return std::nullopt;
    for (const auto& e : images->get_array()) {
        if (!e.is_string()) continue;
        const std::string_view path = utf8::trim(std::string_view(e.get_string()));
        const bool ok = path.size() >= 9 && path.size() <= 200 && path.substr(0, 9) == "/uploads/" &&
                        path.find("..") == std::string_view::npos &&
                        std::all_of(path.begin(), path.end(), is_image_path_byte);
        if (!ok) return std::nullopt;
        return std::string(path);
    }
    return std::nullopt;
}

std::vector<std::string> read_tags(const json::object& product) {
    std::vector<std::string> tags;
    const json::value* list = json::find(product, "tags");
    if (!list || !list->is_array()) return tags;
    for (const auto& e : list->get_array()) {
        // The cap of four counts kept tags only. Non-strings, and tags that are empty after
        // squeezing, do not use up a place.
        if (tags.size() == 4) break;
        if (!e.is_string()) continue;
        std::string tag(utf8::take_chars(squeeze_spaces(e.get_string()), 20));
        if (!tag.empty()) tags.push_back(std::move(tag));
    }
    return tags;
}

bool is_string_value(const json::object& o, std::string_view key, std::string_view value) {
    auto s = json::string_at(o, key);
    return s && *s == value;
}

std::int64_t stock_quantity(const json::object& product) {
    // The stock member read depends on "fulfillment_type": "manual" reads the manual count, and
    // anything else, including a missing type, reads the automatic one.
    const char* key = is_string_value(product, "fulfillment_type", "manual") ? "manual_stock_available"
                                                                             : "auto_stock_available";
    const json::value* v = json::find(product, key);
    if (!v) return 0;
    if (v->is_int64()) return v->get_int64();
    return 0;  // fractions, texts and integers beyond the signed range
}

// Checks run in this order: sold out, unlimited, exact count, low stock, in stock, else empty
// text. An exact count of zero, a negative count or an unreadable count falls through to the
// status words.
std::string stock_text(const json::object& product, bool sold_out) {
    if (sold_out) return "已售罄";
    if (is_string_value(product, "stock_status", "unlimited")) return "库存充足";
    const json::value* hidden = json::find(product, "stock_quantity_hidden");
    const bool quantity_hidden = hidden && hidden->is_bool() && hidden->get_bool();
    if (!quantity_hidden && is_string_value(product, "stock_display", "exact")) {
        const std::int64_t quantity = stock_quantity(product);
        if (quantity >= 1) return "库存 " + std::to_string(quantity);
    }
    if (is_string_value(product, "stock_status", "low_stock")) return "库存紧张";
    if (is_string_value(product, "stock_status", "in_stock")) return "有货";
    return {};
}

std::optional<ShopItem> read_product(const json::object& product) {
    ShopItem item;
    auto slug = json::string_at(product, "slug");
    if (!slug) return std::nullopt;
    const std::string_view trimmed_slug = utf8::trim(*slug);
    // After trimming, the slug must be 1 to 80 bytes of a–z, 0–9, "_" and "-"; upper case is
    // refused.
    if (trimmed_slug.empty() || trimmed_slug.size() > 80 || has_invalid_slug_char(trimmed_slug)) return std::nullopt;
    item.slug = std::string(trimmed_slug);

    const json::value* title = json::find(product, "title");
    if (!title) return std::nullopt;
    const std::vector<std::string> pieces = split_title(localized_text(*title));
    if (pieces.empty()) return std::nullopt;
    // The first title piece is the title and the rest form the detail: "Pro | 30 days | fast"
    // gives title "Pro" and detail "30 days · fast".
    item.title = pieces.front();
    item.detail = join(pieces, 1);

    const json::value* amount = json::find(product, "price_amount");
    if (!amount) return std::nullopt;
    auto price = shop_price_text(*amount);
    if (!price) return std::nullopt;
    item.price = std::move(*price);

    const json::value* sold_out = json::find(product, "is_sold_out");
    // Only a JSON true counts as sold out; a missing member, a string or a number leaves the item
    // on sale.
    item.sold_out = sold_out && sold_out->is_bool() && sold_out->get_bool();
    item.image = read_image(product);
    item.tags = read_tags(product);
    item.stock = stock_text(product, item.sold_out);
    return item;
}

// Takes the category's own name out of the detail and the tags: the group
// heading already says it.
void drop_category_name(ShopItem& item, const std::string& name) {
    // Whole pieces are compared exactly. Under category "Games", detail "Games · 30 days" becomes
    // "30 days", and every tag equal to "Games" is removed.
    std::vector<std::string> kept;
    for (auto& piece : split_detail(item.detail))
        if (piece != name) kept.push_back(std::move(piece));
    item.detail = join(kept, 0);
    std::erase(item.tags, name);
}

}  // namespace

bool has_invalid_slug_char(std::string_view text) {
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return true;
    return false;
}

std::string localized_text(const json::value& value) {
    std::string_view picked;
    if (value.is_string()) {
        picked = value.get_string();
    } else if (value.is_object()) {
        const auto& o = value.get_object();
        auto zh = json::string_at(o, "zh-CN");
        // "zh-CN" is used only when it is a non-blank string. Otherwise the first string member in
        // the object's own order is taken, and no such member gives empty text.
        if (zh && !utf8::is_blank(*zh)) {
            picked = *zh;
        } else {
            for (const auto& m : o)
                if (m.value().is_string()) {
                    picked = m.value().get_string();
                    break;
                }
        }
    }
    // A value that is neither string nor object leaves picked empty, so the result is empty text.
    return std::string(utf8::take_chars(squeeze_spaces(picked), 80));
}

std::optional<std::string> shop_price_text(const json::value& amount) {
    std::optional<double> value;
    if (amount.is_number()) {
        value = json::number_as_double(amount);
    } else if (amount.is_string()) {
        value = parse_decimal_double(utf8::trim(std::string_view(amount.get_string())));
    }
    // Only finite values in [0, 1e9) are priced. NaN, infinities, negatives, unparsable strings
    // and other JSON types give none, which makes read_product drop the product.
    if (!value || !std::isfinite(*value) || *value < 0 || *value >= 1e9) return std::nullopt;
    const double v = *value;
    char buf[64];
    // A fraction below 0.005 is shown as a whole number: 45.004 gives "¥45", while 45.5 gives
    // "¥45.50" with two fixed decimals.
    if (v - std::trunc(v) < 0.005) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(std::round(v)));
        return "¥" + std::string(buf, r.ptr);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return "¥" + std::string(buf, r.ptr);
}

Result<ShopCatalog> parse_shop_catalog(std::string_view categories_body, std::string_view products_body,
                                       std::int64_t fetched_at) {
    auto category_list = read_list(categories_body);
    if (!category_list) return fail("server", kUnreadable);
    auto product_list = read_list(products_body);
    if (!product_list) return fail("server", kUnreadable);

    std::vector<ShopCategory> categories;
    // Only the first kMaxShopCategories entries are considered, and skipped entries count toward
    // that cap. An entry needs an id accepted by strict_int64 and a non-empty localized name.
    for (std::size_t i = 0; i < category_list->size() && i < kMaxShopCategories; ++i) {
        const json::value& e = (*category_list)[i];
        if (!e.is_object()) continue;
        const json::value* id = json::find(e.get_object(), "id");
        const json::value* name = json::find(e.get_object(), "name");
        auto id_value = id ? strict_int64(*id) : std::nullopt;
        if (!id_value || !name) continue;
        std::string text = localized_text(*name);
        if (text.empty()) continue;
        categories.push_back({*id_value, std::move(text), {}});
    }

    std::vector<ShopItem> others;
    // Likewise, only the first kMaxShopProducts product entries are looked at, whether or not they
    // are kept.
    for (std::size_t i = 0; i < product_list->size() && i < kMaxShopProducts; ++i) {
        const json::value& e = (*product_list)[i];
        if (!e.is_object()) continue;
        auto item = read_product(e.get_object());
        if (!item) continue;
        ShopCategory* home = nullptr;
        // The search is linear over categories in list order; if two categories share an id, the
        // first one wins.
        if (const json::value* cid = json::find(e.get_object(), "category_id"))
            if (auto id = strict_int64(*cid))
                for (auto& c : categories)
                    if (c.id == *id) {
                        home = &c;
                        break;
                    }
        if (home) {
            drop_category_name(*item, home->name);
            home->items.push_back(std::move(*item));
        } else {
            others.push_back(std::move(*item));
        }
    }

    ShopCatalog catalog;
    catalog.fetched_at = fetched_at;
    for (auto& c : categories)
        if (!c.items.empty()) catalog.groups.push_back({std::move(c.name), std::move(c.items)});
    if (!others.empty()) catalog.groups.push_back({std::string(kOtherShopGroup), std::move(others)});
    return catalog;
}

}  // namespace vorn::api
