/*
 * Builds canned JSON replies for the account endpoints and registers them on a FakeWebService.
 * Each function builds a fresh FakeReply, and add_account_routes builds each one once and binds it
 * to its method and path. The quote and payment replies are built with FakeReply::json, carrying
 * their own "message" field and status 200, while the others go through FakeReply::ok with only
 * the payload.
 */
#include "fakes/fake_account_replies.hpp"

namespace vorn::testing {

FakeReply topup_info_reply() {
    return FakeReply::ok(json::object{
        {"enable_online_topup", true},
        {"enable_redemption", true},
        {"pay_methods", json::array{json::object{{"name", "支付宝"}, {"type", "alipay"}, {"color", "#1677ff"}},
                                    json::object{{"name", "微信"}, {"type", "wxpay"}, {"min_topup", "10"}},
                                    json::object{{"name", "Stripe"}, {"type", "stripe"}}}},
        {"min_topup", 1},
        {"amount_options", json::array{10, 20, 50, 100, 200, 500}},
        {"discount", json::object{{"100", 0.95}, {"500", 0.9}}},
    });
}

FakeReply topup_quote_reply() { return FakeReply::json(200, json::object{{"message", "success"}, {"data", "7.30"}}); }

FakeReply payment_order_reply() {
    return FakeReply::json(
        200, json::object{{"message", "success"},
                          {"url", "https://pay.example.com/submit.php"},
                          {"data", json::object{{"pid", "1001"}, {"type", "alipay"}, {"out_trade_no", "USR42NO1700000000"},
                                                {"name", "TUC100"}, {"money", "7.30"}, {"sign", "0f3c9a"},
                                                {"sign_type", "MD5"}}}});
}

FakeReply usage_stat_reply() { return FakeReply::ok(json::object{{"quota", 1234567}, {"rpm", 3}, {"tpm", 4200}}); }

FakeReply usage_logs_reply() {
    // "other" is a JSON text inside a string, not a nested object; this row adds cache, "frt" and
    // reasoning fields that the second row's text lacks.
    const std::string ratio_other =
        R"({"model_ratio":1.5,"completion_ratio":5,"group_ratio":1,"cache_tokens":1000,"cache_ratio":0.1,)"
        R"("frt":1500,"reasoning_effort":"high"})";
    const std::string call_other = R"({"model_price":0.02,"group_ratio":1})";
    return FakeReply::ok(json::object{
        {"items",
         json::array{json::object{{"id", 2}, {"created_at", 1700000100}, {"type", 2}, {"model_name", "claude-sonnet-4-5"},
                                  {"token_name", "Vorn 客户端自动创建，请勿删除！"}, {"group", "default"},
                                  {"quota", 2500}, {"prompt_tokens", 12000}, {"completion_tokens", 300}, {"use_time", 95},
                                  {"is_stream", true}, {"request_id", "req-2"}, {"ip", "203.0.113.7"}, {"other", ratio_other}},
                     json::object{{"id", 1}, {"created_at", 1700000000}, {"type", 2}, {"model_name", "gpt-image-1"},
                                  {"token_name", "default"}, {"group", "default"}, {"quota", 10000}, {"prompt_tokens", 0},
                                  {"completion_tokens", 0}, {"use_time", 3}, {"is_stream", false}, {"other", call_other}}}},
        {"total", 2},
        {"page", 1},
        {"page_size", 10},
    });
}

FakeReply user_groups_reply() {
    // Ratios differ in type: "default" has the integer 1 and "vip" the fraction 0.8.
    return FakeReply::ok(json::object{{"default", json::object{{"desc", "默认分组"}, {"ratio", 1}}},
                                      {"vip", json::object{{"desc", "VIP 分组"}, {"ratio", 0.8}}}});
}

void add_account_routes(FakeWebService& web) {
    web.on("GET", "/api/user/topup/info", topup_info_reply());
    web.on("POST", "/api/user/amount", topup_quote_reply());
    web.on("POST", "/api/user/pay", payment_order_reply());
    web.on("GET", "/api/log/self/stat", usage_stat_reply());
    web.on("GET", "/api/log/self", usage_logs_reply());
    web.on("GET", "/api/user/self/groups", user_groups_reply());
}

}  // namespace vorn::testing
