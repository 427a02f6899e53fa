// The shop catalogue: lenient, bounded reading of the category and product lists.
#include "vorn_api/shop.hpp"
#include "vorn_api/json_url.hpp"
#include "fakes/fake_shop_host.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::FakeShopHost;

// Wraps the items in a {"data": [...]} object, the only envelope the catalogue parser accepts;
// UnreadableBodiesFail shows that a bare array, an object under "data" or a missing "data" key are
// all refused.
std::string list(const json::array& items) { return json::write_compact(json::object{{"data", items}}); }

// Builds the smallest product the parser keeps: a slug, a title and a price that defaults to 10. A
// product without a price is dropped (see PricesAndSlugs), so tests about other fields rely on
// this default.
json::object product(std::string slug, json::value title, json::value price = 10) {
    return json::object{{"slug", std::move(slug)}, {"title", std::move(title)}, {"price_amount", std::move(price)}};
}

// The one item of a catalogue made of one product and no categories.
std::optional<ShopItem> only_item(const json::object& p, const json::array& categories = {}) {
    auto catalog = parse_shop_catalog(list(categories), list({p}), 1);
    EXPECT_TRUE(catalog);
    // A dropped product leaves the catalogue with no groups at all, so an empty list is how
    // callers detect rejection. With a single product there is at most one group, so back() is
    // that group.
    if (!catalog || catalog->groups.empty()) return std::nullopt;
    return catalog->groups.back().items.at(0);
}

TEST(ShopCatalog, SampleListsFromTheFakeShop) {
    FakeShopHost shop;
    shop.serve(FakeShopHost::sample_categories(), FakeShopHost::sample_products());
    testing::WebFixture f;
    auto categories = fetch_json_url(*f.service, shop.base_url() + std::string(kShopCategoriesPath));
    auto products = fetch_json_url(*f.service, shop.base_url() + std::string(kShopProductsPath));
    ASSERT_TRUE(categories && products);
    // The third argument is stored unchanged as the catalogue's first field, as the
    // 1'700'000'000'000 at the top of want shows.
    auto got = parse_shop_catalog(*categories, *products, 1'700'000'000'000);
    ASSERT_TRUE(got) << got.error();
    // Groups follow the order of the category list, and a product whose category is not listed
    // goes to the last group, "其他". Each item holds its slug, title, detail, price text, a flag,
    // image, tags and stock text, in the order ShopItem declares them.
    const ShopCatalog want{
        1'700'000'000'000,
        {{"ChatGPT 会员",
          {{"chatgpt-plus-1m", "ChatGPT Plus", "1 个月", "¥45", false, "/uploads/products/plus.png", {"热卖", "自动发货"},
            "库存 12"}}},
         {"Claude 会员",
          {{"claude-pro-1m", "Claude Pro", "1 个月", "¥139.50", true, "/uploads/products/claude.png", {}, "已售罄"}}},
         {"其他", {{"gift-card", "礼品卡", "", "¥100", false, std::nullopt, {}, "库存紧张"}}}}};
    EXPECT_EQ(*got, want);
    // Only the first page is asked for, with a page size of 100, in one request; the fake host's
    // request log records the query string.
    EXPECT_EQ(shop.server().requests_to("/api/v1/public/products").at(0).query, "page=1&page_size=100");
}

TEST(ShopCatalog, UnreadableBodiesFail) {
    const AppError bad = AppError::make("server", "商城返回的数据无法识别，请稍后重试。");
    const std::string good = list({});
    // Each body fails in both argument positions, so neither list is read more leniently than the
    // other. The empty string is refused as well.
    for (std::string body : {std::string("not json"), std::string("[]"), std::string(R"({"data": {}})"),
                             std::string(R"({"items": []})"), std::string(R"({"data": null})"), std::string("")}) {
        EXPECT_EQ(parse_shop_catalog(body, good, 0).error(), bad) << body;
        EXPECT_EQ(parse_shop_catalog(good, body, 0).error(), bad) << body;
    }
    // Two empty lists are valid and give no groups at all; an empty "其他" group is not created.
    auto empty = parse_shop_catalog(good, good, 7);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (ShopCatalog{7, {}}));
}

TEST(ShopCatalog, LocalizedTexts) {
    struct Case {
        const char* what;
        json::value value;
        std::string want;
    } cases[] = {
        {"plain string squeezed", "  a \t\n b  ", "a b"},
        {"zh-CN preferred", json::object{{"en", "E"}, {"zh-CN", "中"}}, "中"},
        {"null zh-CN falls to the first string", json::object{{"zh-CN", nullptr}, {"n", 5}, {"en", "E"}}, "E"},
        {"blank zh-CN first wins as blank", json::object{{"zh-CN", "  "}, {"en", "E"}}, ""},
        {"blank zh-CN after another string", json::object{{"en", "E"}, {"zh-CN", "  "}}, "E"},
        {"no strings", json::object{{"a", 1}}, ""},
        {"a number", 5, ""},
        {"an array", json::array{"x"}, ""},
        {"cut to 80 characters", json::string(std::string(85, 'x')), std::string(80, 'x')},
    };
    // A string has its whitespace runs collapsed and trimmed, then is cut to 80 characters. In an
    // object, a non-blank "zh-CN" string wins; otherwise the first string value in key order is
    // used, even when that value is the blank "zh-CN" itself. That is why the two blank cases give
    // "" and "E". Non-string values are skipped, and any value that is not a string or an object
    // gives "".
    for (const auto& c : cases) EXPECT_EQ(localized_text(c.value), c.want) << c.what;
}

TEST(ShopCatalog, TitlesAndCategoryNames) {
    const json::array categories{json::object{{"id", 3}, {"name", "会员"}}};
    // The title is split on both the ASCII '|' and the full-width '｜'. The first part becomes the
    // title and the rest becomes the detail.
    json::object p = product("a", "Name | 会员 ｜ 1 month");
    p["category_id"] = 3;
    p["tags"] = json::array{"会员", " ", "x", "y  z", 5, "w", "v"};
    auto in_category = only_item(p, categories);
    ASSERT_TRUE(in_category);
    EXPECT_EQ(in_category->title, "Name");
    EXPECT_EQ(in_category->detail, "1 month");
    // With the category known, the detail part and the tag equal to its name are removed. Blank
    // and non-string tags are dropped and spaces are squeezed. "v" appears in neither run: here
    // three tags remain, and at 97 four remain.
    EXPECT_EQ(in_category->tags, (std::vector<std::string>{"x", "y z", "w"}));

    p["category_id"] = 4;  // no such category
    auto other = only_item(p, categories);
    ASSERT_TRUE(other);
    // With no matching category the category-name part stays in the detail, and the parts are
    // joined with " · ".
    EXPECT_EQ(other->detail, "会员 · 1 month");
    EXPECT_EQ(other->tags, (std::vector<std::string>{"会员", "x", "y z", "w"}));

    // A floating-point 3.0 is not accepted as id 3, so the product falls to "其他" even though
    // category 3 exists.
    p["category_id"] = 3.0;  // not an integer
    auto catalog = parse_shop_catalog(list(categories), list({p}), 0);
    EXPECT_EQ(catalog->groups.at(0).name, "其他");

    // A title that is empty after splitting drops the product. A blank "zh-CN" that comes first
    // also yields an empty title, so the second product is dropped too, while a null "zh-CN" falls
    // back to the "en" text.
    EXPECT_FALSE(only_item(product("a", " | ｜ ")));
    EXPECT_FALSE(only_item(product("a", json::object{{"zh-CN", " "}, {"en", "Name"}})));
    auto fallback = only_item(product("a", json::object{{"zh-CN", nullptr}, {"en", "Name"}}));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->title, "Name");
}

TEST(ShopCatalog, PricesAndSlugs) {
    struct Case {
        json::value price;
        std::optional<std::string> want;
    } cases[] = {
        {45, "¥45"},         {45.004, "¥45"},  {45.5, "¥45.50"}, {9.999, "¥10.00"}, {" 12 ", "¥12"},
        {"12.25", "¥12.25"}, {0, "¥0"},        {-1, std::nullopt}, {1e9, std::nullopt}, {999999999.99, "¥999999999.99"},
        {"abc", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}, {true, std::nullopt},
    };
    // Whole values print with no decimals, and fractional ones are rounded to two places: 45.5
    // gives ¥45.50 and 9.999 gives ¥10.00, yet 45.004 gives ¥45. Numeric strings are trimmed and
    // then read. Negatives, 1e9, non-numeric text, null and bools give no price, while
    // 999999999.99 is still accepted.
    for (const auto& c : cases) EXPECT_EQ(shop_price_text(c.price), c.want) << json::write_compact(c.price);
    EXPECT_FALSE(only_item(json::object{{"slug", "a"}, {"title", "t"}}));  // no price

    // Uppercase letters, dots, spaces, an empty or blank slug, and a slug of 81 characters each
    // drop the product.
    for (std::string slug : {std::string("Abc"), std::string("a.b"), std::string(), std::string(" "), std::string(81, 'a'), std::string("a b")})
        EXPECT_FALSE(only_item(product(slug, "t"))) << slug;
    // Surrounding spaces are trimmed before the length check, so 80 'a' characters padded with
    // spaces still pass.
    EXPECT_EQ(only_item(product(" " + std::string(80, 'a') + " ", "t"))->slug, std::string(80, 'a'));
    EXPECT_TRUE(has_invalid_slug_char("a/b"));
    // The empty string has no bad character; emptiness is refused separately, as the empty slug at
    // 122 shows.
    EXPECT_FALSE(has_invalid_slug_char(""));
    EXPECT_FALSE(has_invalid_slug_char("a-b_9"));
}

TEST(ShopCatalog, ImagesAndStock) {
    struct ImageCase {
        json::value images;
        std::optional<std::string> want;
    } images[] = {
        {json::array{5, " /uploads/a.png "}, "/uploads/a.png"},
        {json::array{"https://cdn.example/a.png", "/uploads/a.png"}, std::nullopt},
        {json::array{"/uploads/../etc"}, std::nullopt},
        {json::array{"/uploads/a b.png"}, std::nullopt},
        {json::array{"/uploads/"}, "/uploads/"},
        {json::array{"/uploads/" + std::string(192, 'x')}, std::nullopt},
        {"/uploads/a.png", std::nullopt},
    };
    for (const auto& c : images) {
        json::object p = product("a", "t");
        p["images"] = c.images;
        // Non-string entries are skipped and only the first string is judged, so an absolute URL
        // ahead of a valid path gives no image. The path must start with "/uploads/" and must
        // contain no ".." and no spaces. "/uploads/" alone passes, while a 201-character path and
        // a non-array "images" give nothing.
        EXPECT_EQ(only_item(p)->image, c.want) << json::write_compact(c.images);
    }

    struct StockCase {
        const char* what;
        json::object fields;
        std::string want;
    } stock[] = {
        {"sold out beats unlimited", {{"is_sold_out", true}, {"stock_status", "unlimited"}}, "已售罄"},
        {"unlimited", {{"stock_status", "unlimited"}, {"stock_display", "exact"}, {"auto_stock_available", 5}}, "库存充足"},
        {"exact auto", {{"stock_display", "exact"}, {"auto_stock_available", 5}, {"stock_status", "in_stock"}}, "库存 5"},
        {"exact manual 0 falls through",
         {{"stock_display", "exact"}, {"fulfillment_type", "manual"}, {"manual_stock_available", 0}, {"auto_stock_available", 9},
          {"stock_status", "low_stock"}},
         "库存紧张"},
        {"hidden quantity", {{"stock_quantity_hidden", true}, {"stock_display", "exact"}, {"auto_stock_available", 5},
                             {"stock_status", "in_stock"}}, "有货"},
        {"quantity as fraction", {{"stock_display", "exact"}, {"auto_stock_available", 5.0}}, ""},
        {"quantity beyond the range", {{"stock_display", "exact"}, {"auto_stock_available", std::uint64_t(1) << 63}}, ""},
        {"sold out as text", {{"is_sold_out", "true"}, {"stock_status", "in_stock"}}, "有货"},
    };
    // Precedence runs as follows. is_sold_out set to the JSON value true beats everything, and the
    // text "true" is ignored. "unlimited" comes before an exact count. An exact count is shown
    // unless the quantity is hidden, and a manual quantity of 0 falls through to the stock_status
    // text. A fractional quantity, or one of 2^63, is not used, and with no stock_status left the
    // text is empty.
    for (const auto& c : stock) {
        json::object p = product("a", "t");
        // Each field overwrites or adds to the minimal product before parsing.
        for (const auto& m : c.fields) p[m.key()] = m.value();
        EXPECT_EQ(only_item(p)->stock, c.want) << c.what;
    }
}

TEST(ShopCatalog, BoundsOfTheListsAndRepeats) {
    json::array categories;
    // Ten categories with non-integer ids come first. They are skipped without using up the cap,
    // since c0 still becomes the first group at 188.
    for (int i = 0; i < 10; ++i) categories.push_back(json::object{{"id", "x"}, {"name", "bad"}});
    for (int i = 0; i < 50; ++i) categories.push_back(json::object{{"id", i}, {"name", "c" + std::to_string(i)}});
    json::array products;
    for (int i = 0; i < 50; ++i) {
        json::object p = product("p", "t");
        p["category_id"] = i;
        products.push_back(p);
    }
    // Every product here shares the slug "p". The 11 items counted at 191 show that a repeated
    // slug does not remove a product from the catch-all group.
    products.push_back(product("p", "same slug"));
    auto got = parse_shop_catalog(list(categories), list(products), 0);
    ASSERT_TRUE(got);
    // Only the first 40 valid categories become groups, so products in categories 40 to 49 move to
    // "其他".
    ASSERT_EQ(got->groups.size(), 41u);  // categories 0..39 and "其他"
    EXPECT_EQ(got->groups.at(0).name, "c0");
    EXPECT_EQ(got->groups.at(39).name, "c39");
    EXPECT_EQ(got->groups.back().name, "其他");
    EXPECT_EQ(got->groups.back().items.size(), 11u);  // ids 40..49 and the one without a category

    json::array many;
    for (int i = 0; i < 310; ++i) many.push_back(product("p" + std::to_string(i), "t"));
    got = parse_shop_catalog(list({}), list(many), 0);
    // The product list is cut to its first 300 entries.
    EXPECT_EQ(got->groups.at(0).items.size(), 300u);
}

TEST(ShopCatalog, ListsAreReadUpToTheCapExactly) {
    // The whole-cap case runs in the status feed tests; here the same reader
    // with a small cap shows the boundary.
    FakeShopHost shop;
    const std::string body = list({product("a", "t")});
    // Starting the host with empty lists and then replacing the products route lets the test
    // control the exact body bytes.
    shop.serve({}, {});
    shop.server().on("GET", FakeShopHost::kProductsPath, testing::FakeReply::text(200, body, "application/json"));
    testing::WebFixture f;
    const std::string url = shop.base_url() + std::string(kShopProductsPath);
    // This overload takes a client, a user agent, the URL and a byte cap. A body of exactly the
    // cap is read in full.
    auto exact = fetch_json_url(*f.client, "ua", url, body.size());
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(*exact, body);
    // One byte under the body length fails with the same "too large" error that the full-size cap
    // gives in the status feed tests.
    auto over = fetch_json_url(*f.client, "ua", url, body.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), AppError::make("server", "网站返回的内容太大，无法读取。"));
}

}  // namespace
}  // namespace vorn::api
