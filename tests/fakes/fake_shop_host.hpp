#pragma once
// A stand-in for the shop on 127.0.0.1: its public category and product lists.
#include "fakes/fake_web_service.hpp"

#include <string>

namespace vorn::testing {

class FakeShopHost {
public:
    static constexpr std::string_view kCategoriesPath = "/api/v1/public/categories";
    static constexpr std::string_view kProductsPath = "/api/v1/public/products";  // query "page=1&page_size=100"

    FakeShopHost() = default;
    // The shop's base address, "http://127.0.0.1:PORT".
    std::string base_url() const { return server_.origin(); }
    // {"data": list} for each document.
    void serve(const json::array& categories, const json::array& products) {
        server_.on("GET", kCategoriesPath, FakeReply::json(200, json::object{{"data", categories}}));
        server_.on("GET", kProductsPath, FakeReply::json(200, json::object{{"data", products}}));
    }
    FakeWebService& server() { return server_; }

    // Lists as the shop writes them: localized names, "|"-separated titles,
    // prices as numbers and texts, stock fields and upload paths.
    static json::array sample_categories();
    static json::array sample_products();

private:
    FakeWebService server_;
};

}  // namespace vorn::testing
