// The shop: its public catalogue (kept in memory for ten minutes, and kept
// as the answer while the shop cannot be read) and opening its pages.
#include "command_support.hpp"

#include "util/utf8.hpp"
#include "vorn_api/json_url.hpp"
#include "vorn_api/shop.hpp"

namespace vorn::app {

namespace {

// Ten minutes in milliseconds, measured on the steady clock.
constexpr std::int64_t kShopCacheMillis = 600'000;
// The limit is in bytes, not characters, because it is checked against the string_view's size.
constexpr std::size_t kMaxSlugBytes = 80;
constexpr std::string_view kNoShop = "这个版本没有接入商城。";

// Converts the parsed catalogue to the window's JSON; a missing image becomes null, and fetchedAt
// carries the catalogue's wall-clock time.
json::value catalog_json(const api::ShopCatalog& catalog) {
    json::array groups;
    for (const auto& g : catalog.groups) {
        json::array items;
        for (const auto& i : g.items) {
            json::array tags;
            for (const auto& t : i.tags) tags.emplace_back(t);
            json::object o;
            o["slug"] = i.slug;
            o["title"] = i.title;
            o["detail"] = i.detail;
            o["price"] = i.price;
            o["soldOut"] = i.sold_out;
            o["image"] = i.image ? json::value(*i.image) : json::value(nullptr);
            o["tags"] = std::move(tags);
            o["stock"] = i.stock;
            items.push_back(std::move(o));
        }
        groups.push_back(json::object{{"name", g.name}, {"items", std::move(items)}});
    }
    json::object out;
    out["groups"] = std::move(groups);
    out["fetchedAt"] = catalog.fetched_at;
    return out;
}

Result<json::value> read_catalog(service::Service& svc, const std::string& shop) {
    // Categories and products come from two requests made in order; if either fails, nothing is
    // parsed.
    auto categories = api::fetch_json_url(svc, shop + std::string(api::kShopCategoriesPath));
    if (!categories) return fail(categories.error());
    auto products = api::fetch_json_url(svc, shop + std::string(api::kShopProductsPath));
    if (!products) return fail(products.error());
    auto catalog = api::parse_shop_catalog(*categories, *products, svc.clock->now_millis());
    if (!catalog) return fail(catalog.error());
    for (auto& g : catalog->groups) {
        for (auto& i : g.items) {
            // Image paths are relative to the shop, so the shop address is prefixed: shop S with
            // image /img/a.png becomes S/img/a.png.
            if (i.image) i.image = shop + *i.image;
        }
    }
    return catalog_json(*catalog);
}

CommandResult shop_catalog(service::Service& svc, bool force) {
    if (!svc.shop_url) return fail("unsupported", kNoShop);
    if (!force) {
        auto lock = svc.lock_state();
        const auto& cached = svc.state.shop;
        // A cached catalogue is served while its steady-clock age is under ten minutes; for
        // example, stored at 1,000,000 and asked at 1,500,000 gives an age of 500,000, so it is
        // still fresh.
        if (cached && svc.clock->steady_millis() - cached->fetched_steady < kShopCacheMillis) return cached->value;
    }
    // The lock is released during the network read and taken again to store the result or fall
    // back.
    auto read = read_catalog(svc, *svc.shop_url);
    auto lock = svc.lock_state();
    if (read) {
        // The cache keeps the JSON, its fetchedAt time and the steady time of storing, which the
        // age check above uses.
        svc.state.shop = service::CachedJson{*read, read->at("fetchedAt").as_int64(), svc.clock->steady_millis()};
        return std::move(*read);
    }
    // A stale catalogue beats an error page.
    if (svc.state.shop) return svc.state.shop->value;
    // With no cached copy, a server error whose message mentions the status page is reworded as
    // the shop being unreachable; other errors pass through unchanged.
    if (read.error().code == "server" && read.error().message.find("状态页") != std::string::npos) {
        return fail("server", "商城暂时无法访问，请稍后重试。");
    }
    return fail(read.error());
}

net::awaitable<CommandResult> shop(const CommandContext& ctx, const Args& args) {
    bool force = args.boolean("force");
    return blocking(ctx, [ctx, force]() -> CommandResult { return shop_catalog(ctx.svc(), force); });
}

net::awaitable<CommandResult> open_shop(const CommandContext& ctx, const Args& args) {
    std::optional<std::string> slug = args.optional_text("slug");
    return blocking(ctx, [ctx, slug = std::move(slug)]() -> CommandResult {
        auto& svc = ctx.svc();
        if (!svc.shop_url) return fail("unsupported", kNoShop);
        std::string address = *svc.shop_url;
        // A missing or all-space slug opens the shop's front page.
        const std::string_view trimmed = slug ? utf8::trim(*slug) : std::string_view();
        if (!trimmed.empty()) {
            // Slugs over 80 bytes, or with characters that has_invalid_slug_char rejects, never
            // reach the address.
            if (trimmed.size() > kMaxSlugBytes || api::has_invalid_slug_char(trimmed)) {
                return fail("invalid_input", "不支持打开这个页面。");
            }
            address += "/products/" + std::string(trimmed);
        }
        // In the sandbox nothing is opened and the reply is false; true means the browser was
        // asked to open the page.
        if (svc.paths.sandbox) return json::value(false);
        if (!ctx.framework->open(address)) return fail("io", "无法打开浏览器。");
        return json::value(true);
    });
}

}  // namespace

void register_shop_commands(CommandTable& table) {
    table["shop"] = shop;
    table["open_shop"] = open_shop;
}

}  // namespace vorn::app
