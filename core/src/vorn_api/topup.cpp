/*
 * Reads the wallet's top-up settings and carries a top-up from a chosen amount to a local payment
 * page. fetch_topup_info decodes the settings with decode_topup_info and narrows them into a
 * TopupOffer with build_topup_offer. start_topup_payment then checks the amount and method against
 * that fresh offer, asks for a price quote, creates the payment and writes an auto-submitting HTML
 * page under the app's pay folder. An unauthorized error on these authed requests clears the
 * stored session. Each settings reader accepts a missing or null member and leaves its default.
 */
#include "vorn_api/topup.hpp"

#include "service/atomic_write.hpp"
#include "service/service.hpp"
#include "vorn_api/site_status.hpp"
#include "util/address_rules.hpp"
#include "util/links.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"
#include "vorn_api/decimal.hpp"
#include "vorn_api/record_fields.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>

namespace vorn::api {
namespace {

// Readers of one settings member; `v` is null when the member is missing.
bool read_flag(const json::value* v, bool& out) {
    if (!v || v->is_null()) return true;
    if (!v->is_bool()) return false;
    out = v->get_bool();
    return true;
}

bool read_methods(const json::value* v, std::vector<json::object>& out) {
    if (!v || v->is_null()) return true;
    if (!v->is_array()) return false;
    for (const auto& e : v->get_array()) {
        if (!e.is_object()) return false;
        // Entries are kept as raw objects; read_pay_method vets each one later.
        out.push_back(e.get_object());
    }
    return true;
}

bool read_amount(const json::value* v, std::int64_t& out) {
    if (!v || v->is_null()) return true;
    auto n = strict_int64(*v);
    if (!n) return false;
    out = *n;
    return true;
}

bool read_amounts(const json::value* v, std::vector<std::int64_t>& out) {
    if (!v || v->is_null()) return true;
    if (!v->is_array()) return false;
    for (const auto& e : v->get_array()) {
        auto n = strict_int64(e);
        if (!n) return false;
        out.push_back(*n);
    }
    return true;
}

bool read_discount(const json::value* v, std::vector<std::pair<std::string, double>>& out) {
    if (!v || v->is_null()) return true;
    if (!v->is_object()) return false;
    for (const auto& m : v->get_object()) {
        // A member whose value is not a number fails the whole discount table; the keys stay as
        // text until build_topup_offer parses them.
        auto ratio = json::number_as_double(m.value());
        if (!ratio) return false;
        out.emplace_back(std::string(m.key()), *ratio);
    }
    return true;
}

// The text of a settings value: a trimmed string, a number's JSON text, else empty.
std::string entry_text(const json::value* v) {
    if (!v) return {};
    if (v->is_string()) return std::string(utf8::trim(std::string_view(v->get_string())));
    // A number keeps its JSON spelling, so 10 becomes "10".
    if (v->is_number()) return json::write_compact(*v);
    return {};
}

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Methods the wallet cannot complete through a posted form.
bool is_excluded_method(std::string_view id) {
    return id == "stripe" || id == "creem" || id == "waffo" || id == "waffo_pancake";
}

// Caps an amount so that amount times quota_per_unit stays below the 32-bit signed maximum.
// Example: 500000 per unit gives floor(2147483647 / 500000) - 1 = 4293, which is then clamped to
// 1..kMaxTopupAmount. A rate under 1 or not finite gives kMaxTopupAmount.
std::int64_t max_amount_for(double quota_per_unit) {
    if (!std::isfinite(quota_per_unit) || quota_per_unit < 1) return kMaxTopupAmount;
    const double quotient = std::floor(2147483647.0 / quota_per_unit) - 1;
    return static_cast<std::int64_t>(std::clamp(quotient, 1.0, double(kMaxTopupAmount)));
}

bool has_forbidden_action_char(std::string_view url) {
    std::size_t pos = 0;
    while (pos < url.size()) {
        // Walks decoded code points, so multi-byte whitespace is caught as well as ASCII.
        const char32_t c = utf8::next(url, pos);
        // Rejects C0 controls, DEL, the C1 range up to 159, any whitespace, double quotes and
        // angle brackets.
        if (c < 32 || (c >= 127 && c <= 159) || utf8::is_white_space(c) || c == '"' || c == '<' || c == '>')
            return true;
    }
    return false;
}

bool is_usable_action(std::string_view url) {
    if (url.size() > kMaxPayActionBytes || has_forbidden_action_char(url)) return false;
    return address::https_or_http_local_with_port(url);
}

// An error whose code is "unauthorized" clears the stored session, so later calls do not reuse it.
void drop_session_if_unauthorized(service::Service& service, const AppError& error) {
    if (error.code == "unauthorized") service::clear_session(service);
}

}  // namespace

std::optional<RawTopupInfo> decode_topup_info(const json::value& data) {
    RawTopupInfo info;
    // Slots in fixed order: online flag, redemption flag, methods, minimum, amount options and
    // discount. Unset slots stay null and read as missing.
    const json::value* members[6] = {};
    if (data.is_object()) {
        const auto& o = data.get_object();
        const char* keys[6] = {"enable_online_topup", "enable_redemption", "pay_methods",
                               "min_topup",           "amount_options",    "discount"};
        for (int i = 0; i < 6; ++i) members[i] = json::find(o, keys[i]);
    } else if (data.is_array()) {
        const auto& a = data.get_array();
        if (a.size() > 6) return std::nullopt;
        for (std::size_t i = 0; i < a.size(); ++i) members[i] = &a[i];
    } else {
        return std::nullopt;
    }
    // One member of the wrong type voids the whole reply.
    const bool ok = read_flag(members[0], info.enable_online_topup) && read_flag(members[1], info.enable_redemption) &&
                    read_methods(members[2], info.pay_methods) && read_amount(members[3], info.min_topup) &&
                    read_amounts(members[4], info.amount_options) && read_discount(members[5], info.discount);
    if (!ok) return std::nullopt;
    return info;
}

std::optional<PayMethod> read_pay_method(const json::object& entry) {
    PayMethod method;
    method.id = entry_text(json::find(entry, "type"));
    // The id must be 1 to 40 bytes of ASCII letters, digits, underscore or hyphen.
    if (method.id.empty() || method.id.size() > 40) return std::nullopt;
    if (!std::all_of(method.id.begin(), method.id.end(), is_id_char)) return std::nullopt;
    if (is_excluded_method(method.id)) return std::nullopt;
    const std::string name = entry_text(json::find(entry, "name"));
    // A blank name falls back to the id; a longer one is cut to 20 characters.
    method.name = name.empty() ? method.id : std::string(utf8::take_chars(name, 20));
    auto min = parse_decimal_int64(entry_text(json::find(entry, "min_topup")));
    // A per-method minimum is kept only when it parses and is positive.
    if (min && *min > 0) method.min_amount = *min;
    return method;
}

TopupOffer build_topup_offer(const RawTopupInfo& info, const service::SiteStatus& site) {
    TopupOffer offer;
    if (info.enable_online_topup) {
        for (const auto& entry : info.pay_methods) {
            // The cap counts accepted methods, so rejected entries do not use up places.
            if (offer.methods.size() == kMaxPayMethods) break;
            if (auto method = read_pay_method(entry)) offer.methods.push_back(std::move(*method));
        }
    }
    offer.max_amount = max_amount_for(site.quota_per_unit);
    // The minimum is at least 1, even for a missing, zero or negative min_topup.
    offer.min_amount = std::max<std::int64_t>(info.min_topup, 1);

    // Options outside min..max are dropped, then the rest are sorted, deduplicated and cut to the
    // smallest kMaxAmountOptions. Example: min 5 with options 50, 10, 10 and 2 leaves 10 and 50.
    for (std::int64_t v : info.amount_options)
        if (v >= offer.min_amount && v <= offer.max_amount) offer.amount_options.push_back(v);
    std::sort(offer.amount_options.begin(), offer.amount_options.end());
    offer.amount_options.erase(std::unique(offer.amount_options.begin(), offer.amount_options.end()),
                               offer.amount_options.end());
    if (offer.amount_options.size() > kMaxAmountOptions) offer.amount_options.resize(kMaxAmountOptions);

    // A discount needs an integer amount key (spaces trimmed) inside min..max and a ratio strictly
    // between 0 and 1; anything else is skipped, not an error.
    for (const auto& [key, ratio] : info.discount) {
        auto amount = parse_decimal_int64(utf8::trim(key));
        if (!amount || *amount < offer.min_amount || *amount > offer.max_amount) continue;
        if (!(ratio > 0 && ratio < 1)) continue;
        offer.discounts.push_back({*amount, ratio});
    }
    // stable_sort keeps reply order among discounts for the same amount.
    std::stable_sort(offer.discounts.begin(), offer.discounts.end(),
                     [](const TopupDiscount& a, const TopupDiscount& b) { return a.amount < b.amount; });

    offer.currency = market::build_currency_display(site);
    // When the currency display's tokens flag is set, the methods are emptied, so `online` ends
    // false.
    if (offer.currency.tokens) offer.methods.clear();
    offer.online = !offer.methods.empty();
    offer.redemption = info.enable_redemption;
    return offer;
}

Result<TopupOffer> fetch_topup_info(service::Service& service) {
    auto session = service::require_session(service);
    if (!session) return fail(std::move(session).error());
    auto request = build_authed_request(service, "GET", "/api/user/topup/info", *session);
    if (!request) {
        drop_session_if_unauthorized(service, request.error());
        return fail(std::move(request).error());
    }
    auto reply = send_api_request(*service.api_client, *request);
    if (!reply) {
        drop_session_if_unauthorized(service, reply.error());
        return fail(std::move(reply).error());
    }
    auto info = decode_topup_info(reply->data);
    // A reply that decodes into none becomes kUnexpectedData.
    if (!info) return fail("server", kUnexpectedData);
    // The site status loaded here supplies the per-unit rate for the maximum and the currency
    // display.
    return build_topup_offer(*info, service::load_site_status(service));
}

Result<> check_topup_amount(const TopupOffer& offer, std::int64_t amount) {
    // Both limits are inclusive: min_amount and max_amount themselves pass.
    if (amount < offer.min_amount) return fail("invalid_input", "最少要充 " + std::to_string(offer.min_amount) + "。");
    if (amount > offer.max_amount)
        return fail("invalid_input",
                    "单笔最多充 " + std::to_string(offer.max_amount) + "。要充更多请分几次，或者联系客服。");
    return {};
}

std::optional<std::string> read_quote(const json::value& reply) {
    const json::value* data = json::find(reply, "data");
    if (!data) return std::nullopt;
    std::string text;
    if (data->is_string()) {
        text = std::string(utf8::trim(std::string_view(data->get_string())));
    } else if (data->is_number()) {
        text = json::write_compact(*data);
    } else {
        return std::nullopt;
    }
    // The quote is kept as text of 1 to 16 bytes so the service's own spelling is shown; it is
    // parsed only to check that it is a finite positive decimal.
    if (text.empty() || text.size() > 16) return std::nullopt;
    auto money = parse_decimal_double(text);
    if (!money || !std::isfinite(*money) || *money <= 0) return std::nullopt;
    return text;
}

Result<std::string> quote_topup_amount(service::Service& service, const service::Session& session,
                                       std::int64_t amount) {
    auto request = build_authed_request(service, "POST", "/api/user/amount", session);
    if (!request) return fail(std::move(request).error());
    set_json_body(*request, json::object{{"amount", amount}});
    // Sent through send_payment_request, so a reply without message "success" fails here.
    auto reply = send_payment_request(*service.api_client, *request);
    if (!reply) return fail(std::move(reply).error());
    auto money = read_quote(*reply);
    if (!money) return fail("server", kNoQuote);
    return std::move(*money);
}

Result<json::value> send_payment_request(service::HttpClient& client, const service::HttpRequest& request) {
    auto reply = send_api_request_raw(client, request);
    if (!reply) return fail(std::move(reply).error());
    // On success the whole reply is returned, not its "data"; callers read "data" or "url" from
    // it.
    if (auto message = json::string_at(*reply, "message"); message && *message == "success") return std::move(*reply);
    // Otherwise a non-blank string "data" becomes the error text, and anything else gives a fixed
    // message.
    if (auto data = json::string_at(*reply, "data"); data && !utf8::is_blank(*data)) return fail("server", *data);
    return fail("server", "这次没有成功，请稍后再试。");
}

std::optional<PaymentForm> read_payment_form(const json::value& reply) {
    PaymentForm form;
    // The action comes from the top-level "url", trimmed; a missing one stays empty and fails the
    // check.
    if (auto url = json::string_at(reply, "url")) form.action = std::string(utf8::trim(*url));
    if (!is_usable_action(form.action)) return std::nullopt;
    const json::value* data = json::find(reply, "data");
    if (!data || !data->is_object()) return std::nullopt;
    const auto& fields = data->get_object();
    // The form needs 1 to kMaxPayFields fields. Each needs a name of 1 to kMaxPayFieldNameBytes
    // bytes and a bool, number or string value of at most kMaxPayFieldValueBytes bytes. One bad
    // field voids the whole form.
    if (fields.empty() || fields.size() > kMaxPayFields) return std::nullopt;
    for (const auto& m : fields) {
        const std::string_view name = m.key();
        if (name.empty() || name.size() > kMaxPayFieldNameBytes) return std::nullopt;
        std::string value;
        const json::value& v = m.value();
        if (v.is_bool()) {
            value = v.get_bool() ? "true" : "false";
        } else if (v.is_number()) {
            value = json::write_compact(v);
        } else if (v.is_string()) {
            // String values are copied as they are, without the trimming the action gets.
            value = std::string(v.get_string());
        } else {
            return std::nullopt;
        }
        if (value.size() > kMaxPayFieldValueBytes) return std::nullopt;
        form.fields.emplace_back(std::string(name), std::move(value));
    }
    // Sorting the name/value pairs gives the page a fixed field order, whatever the reply's member
    // order.
    std::sort(form.fields.begin(), form.fields.end());
    return form;
}

Result<PaymentForm> create_payment(service::Service& service, const service::Session& session, std::int64_t amount,
                                   std::string_view method_id) {
    auto request = build_authed_request(service, "POST", "/api/user/pay", session);
    if (!request) return fail(std::move(request).error());
    json::object body;
    body["amount"] = amount;
    body["payment_method"] = method_id;
    set_json_body(*request, body);
    auto reply = send_payment_request(*service.api_client, *request);
    if (!reply) return fail(std::move(reply).error());
    auto form = read_payment_form(*reply);
    if (!form) return fail("server", kPaymentIncomplete);
    return std::move(*form);
}

// Characters that could end a double- or single-quoted attribute or open markup are replaced by
// entities; all other bytes, UTF-8 included, pass through unchanged.
std::string escape_html_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // The HTML parser turns a raw CR into LF, which would change the value
        // the provider receives (and any signature over it).
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string payment_redirect_page(const PaymentForm& form) {
    std::string page;
    page += "<!doctype html>\n";
    page += "<html lang=\"zh-CN\">\n";
    page += "<head>\n";
    page += "<meta charset=\"utf-8\">\n";
    // The no-referrer meta keeps the local page's address out of the request sent to the payment
    // site.
    page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    page += "<title>正在前往支付页…</title>\n";
    page += "<style>body{font:16px/1.7 -apple-system,\"Segoe UI\",\"Microsoft YaHei UI\",sans-serif;margin:18vh auto;"
            "max-width:28em;padding:0 1.5em;color:#1a1a1a}button{font:inherit;padding:.5em 1.4em;"
            "border-radius:999px;border:0;background:#0d0d0d;color:#fff;cursor:pointer}p{color:#666}</style>\n";
    page += "</head>\n";
    page += "<body>\n";
    page += "<h2>正在前往支付页…</h2>\n";
    page += "<p>如果几秒钟后没有自动跳转，请点下面的按钮。付完以后回到 Vorn，余额会自己刷新。</p>\n";
    // The action, every name and every value pass through escape_html_attr before entering the
    // page.
    page += "<form id=\"pay\" method=\"post\" action=\"" + escape_html_attr(form.action) + "\">\n";
    for (const auto& [name, value] : form.fields)
        page += "<input type=\"hidden\" name=\"" + escape_html_attr(name) + "\" value=\"" + escape_html_attr(value) +
                "\">\n";
    page += "<button type=\"submit\">去支付</button>\n";
    page += "</form>\n";
    // The script posts the form on load; the button is there for when scripts do not run.
    page += "<script>document.getElementById(\"pay\").submit();</script>\n";
    page += "</body>\n";
    page += "</html>\n";
    return page;
}

Result<std::filesystem::path> write_payment_page(const std::filesystem::path& pay_dir, const PaymentForm& form,
                                                 std::int64_t now_millis) {
    // The folder holds nothing but the last order's page: a link in its place
    // goes, so the emptying below never reaches what it pointed at.
    std::error_code link_ec;
    if (!util::remove_link_at(pay_dir, link_ec)) {
        return fail("io", "支付页文件夹 " + utf8::decode_lossy(util::path_to_utf8(pay_dir)) +
                              " 是一个链接，删不掉它，所以没有写支付页，也没有动它指向的文件。请删掉这个链接后再试。");
    }
    if (auto made = service::ensure_dir(pay_dir); !made) return fail(std::move(made).error());
    std::error_code ec;
    std::vector<std::filesystem::path> old;
    // Entries are listed first and removed afterwards, so deleting does not disturb the iteration;
    // a listing error simply ends the list.
    for (std::filesystem::directory_iterator it(pay_dir, ec), end; !ec && it != end; it.increment(ec))
        old.push_back(it->path());
    for (const auto& p : old) {
        std::error_code ignored;
        // Old pages go, and any link in their place (as a link); a real folder stays.
        if (util::is_link(p) || !std::filesystem::is_directory(std::filesystem::symlink_status(p, ignored))) {
            util::remove_entry(p, ignored);
        }
    }
    const std::filesystem::path page = pay_dir / ("pay-" + std::to_string(now_millis) + ".html");
    const std::string text = payment_redirect_page(form);
    std::ofstream out(page, std::ios::binary | std::ios::trunc);
    // errno may be 0 after a stream failure, in which case EIO is reported.
    if (!out) return fail(app_error_from_errno(errno ? errno : EIO));
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    // Checked again after close, which flushes, so a failed write or flush is reported instead of
    // a short page being returned.
    if (!out) return fail(app_error_from_errno(errno ? errno : EIO));
    return page;
}

Result<std::filesystem::path> write_payment_page(service::Service& service, const PaymentForm& form) {
    // Pages go under app_home/pay and are named by the service clock's milliseconds.
    return write_payment_page(service.paths.app_home / "pay", form, service.clock->now_millis());
}

Result<TopupPayment> start_topup_payment(service::Service& service, std::int64_t amount, std::string_view method_id) {
    // The offer is fetched fresh for each payment, so the amount and method are checked against
    // the service's current settings rather than an earlier display.
    auto offer = fetch_topup_info(service);
    if (!offer) return fail(std::move(offer).error());
    if (auto checked = check_topup_amount(*offer, amount); !checked) return fail(std::move(checked).error());
    const auto method = std::find_if(offer->methods.begin(), offer->methods.end(),
                                     [&](const PayMethod& m) { return m.id == method_id; });
    // Only methods that survived build_topup_offer can be used, so dropped or excluded ids are
    // refused here.
    if (method == offer->methods.end()) return fail("invalid_input", "请选择一种支付方式。");
    // A method's own minimum applies on top of the offer's.
    if (method->min_amount && amount < *method->min_amount)
        return fail("invalid_input", method->name + "最少要充 " + std::to_string(*method->min_amount) + "。");

    auto session = service::require_session(service);
    if (!session) return fail(std::move(session).error());
    // The quote is requested before the payment, so a failed quote stops the payment from being
    // created.
    auto money = quote_topup_amount(service, *session, amount);
    if (!money) {
        drop_session_if_unauthorized(service, money.error());
        return fail(std::move(money).error());
    }
    auto form = create_payment(service, *session, amount, method_id);
    if (!form) {
        drop_session_if_unauthorized(service, form.error());
        return fail(std::move(form).error());
    }
    auto page = write_payment_page(service, *form);
    if (!page) return fail(std::move(page).error());
    // The caller gets the quoted price text and the path of the page to open.
    return TopupPayment{std::move(*money), std::move(*page)};
}

}  // namespace vorn::api
