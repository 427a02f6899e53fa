#pragma once
// Online top-up: the site's top-up settings turned into the offer the wallet
// shows, the amount check, the price quote, the payment order and the local
// page that posts the order's form to the payment provider.
#include "market/currency.hpp"
#include "service/app_error.hpp"
#include "service/http_client.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::service {
struct Service;
struct Session;
struct SiteStatus;
}  // namespace vorn::service

namespace vorn::api {

// The `data` of GET "/api/user/topup/info" as the site sends it.
struct RawTopupInfo {
    bool enable_online_topup = false;
    bool enable_redemption = false;
    std::vector<json::object> pay_methods;
    std::int64_t min_topup = 0;
    std::vector<std::int64_t> amount_options;
    std::vector<std::pair<std::string, double>> discount;  // in the site's key order
};

struct PayMethod {
    std::string id;
    std::string name;
    std::optional<std::int64_t> min_amount;
    bool operator==(const PayMethod&) const = default;
};

struct TopupDiscount {
    std::int64_t amount = 0;
    double ratio = 1;
    bool operator==(const TopupDiscount&) const = default;
};

struct TopupOffer {
    bool online = false;
    bool redemption = false;
    std::int64_t min_amount = 1;
    std::int64_t max_amount = 4000;
    std::vector<std::int64_t> amount_options;
    std::vector<PayMethod> methods;
    std::vector<TopupDiscount> discounts;
    market::CurrencyDisplay currency;
    bool operator==(const TopupOffer&) const = default;
};

struct PaymentForm {
    std::string action;
    std::vector<std::pair<std::string, std::string>> fields;  // sorted by name, then value
    bool operator==(const PaymentForm&) const = default;
};

struct TopupPayment {
    std::string money;  // what the site says the order costs, as it wrote it
    std::filesystem::path page;
};

inline constexpr std::int64_t kMaxTopupAmount = 4000;
inline constexpr std::size_t kMaxAmountOptions = 12;
inline constexpr std::size_t kMaxPayMethods = 8;
inline constexpr std::size_t kMaxPayActionBytes = 2000;
inline constexpr std::size_t kMaxPayFields = 60;
inline constexpr std::size_t kMaxPayFieldNameBytes = 80;
inline constexpr std::size_t kMaxPayFieldValueBytes = 4000;

inline constexpr std::string_view kPaymentIncomplete = "网站返回的支付信息不完整，没有打开支付页。请再试一次。";
inline constexpr std::string_view kNoQuote = "网站没有算出应付金额，请稍后再试。";

// An object, or an array read by position; none for any other shape.
std::optional<RawTopupInfo> decode_topup_info(const json::value& data);
// The offer from the settings and the site's money settings.
TopupOffer build_topup_offer(const RawTopupInfo& info, const service::SiteStatus& site);
// The method of one "pay_methods" entry, or none when it is dropped.
std::optional<PayMethod> read_pay_method(const json::object& entry);

Result<TopupOffer> fetch_topup_info(service::Service& service);
Result<> check_topup_amount(const TopupOffer& offer, std::int64_t amount);

// The money text of a quote reply, or none when it carries no usable amount.
std::optional<std::string> read_quote(const json::value& reply);
Result<std::string> quote_topup_amount(service::Service& service, const service::Session& session,
                                       std::int64_t amount);

// The raw send of the payment endpoints: only a reply whose "message" is
// "success" passes.
Result<json::value> send_payment_request(service::HttpClient& client, const service::HttpRequest& request);

// The form of an order reply, or none when its "url" or "data" is unusable.
std::optional<PaymentForm> read_payment_form(const json::value& reply);
Result<PaymentForm> create_payment(service::Service& service, const service::Session& session, std::int64_t amount,
                                   std::string_view method_id);

std::string escape_html_attr(std::string_view text);
std::string payment_redirect_page(const PaymentForm& form);
// Writes "pay-{now}.html" into `pay_dir`, removing the files of older orders
// first. A link at `pay_dir` itself goes as a link and a real folder takes its
// place; when the link cannot be removed, nothing is written.
Result<std::filesystem::path> write_payment_page(const std::filesystem::path& pay_dir, const PaymentForm& form,
                                                 std::int64_t now_millis);
// Into the `pay` folder of the application home.
Result<std::filesystem::path> write_payment_page(service::Service& service, const PaymentForm& form);

// The whole order: offer, amount and method checks, quote, order, page.
Result<TopupPayment> start_topup_payment(service::Service& service, std::int64_t amount, std::string_view method_id);

}  // namespace vorn::api
