// The wallet page's record commands: redeeming a code and the newest top-up orders.
#include "command_support.hpp"

#include "vorn_api/account.hpp"
#include "vorn_api/site_status.hpp"
#include "snapshot/snapshot.hpp"
#include "util/number_text.hpp"
#include "util/utf8.hpp"
#include "vorn_api/record_fields.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::app {

namespace {

// The upper limit on a code's length, counted in code points after trimming.
constexpr std::size_t kMaxCodeChars = 200;

// Decodes the text code point by code point. It flags the C0 range (0x00–0x1F), DEL and the C1
// range (0x7F–0x9F).
bool has_control_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// The credited quota: whole numbers saturate, fractions are cut, anything else is 0.
std::int64_t credited_quota(const json::value& data) {
    // Examples: 12.9 gives 12 and -3.7 gives -3. A double of 1e19 gives the maximum. A string or
    // null gives 0.
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    if (data.is_int64()) return data.as_int64();
    if (data.is_uint64()) return hi;
    if (data.is_double()) {
        const double d = std::trunc(data.as_double());
        // The bound is 2^63 as a double. A truncated value at or beyond it would not fit the cast,
        // so it saturates instead.
        if (d >= 9.2233720368547758e18) return hi;
        if (d <= -9.2233720368547758e18) return lo;
        return static_cast<std::int64_t>(d);
    }
    return 0;
}

// Validates the trimmed code before any request: an empty code gets the "enter a code" message,
// and a code that is too long or contains a control character gets the format message. The
// server's reply data is read as the credited quota.
Result<std::int64_t> redeem(service::Service& svc, const service::Session& session, std::string_view raw_code) {
    const std::string_view code = utf8::trim(raw_code);
    if (code.empty()) return fail("invalid_input", "请输入兑换码。");
    if (utf8::code_point_count(code) > kMaxCodeChars || has_control_character(code)) {
        return fail("invalid_input", "兑换码的格式不对。");
    }
    auto request = api::build_authed_request(svc, "POST", "/api/user/topup", session);
    if (!request) return fail(request.error());
    // The trimmed code is sent, not the raw argument.
    api::set_json_body(*request, json::object{{"key", code}});
    auto reply = api::send_api_request(*svc.api_client, *request);
    if (!reply) return fail(reply.error());
    return credited_quota(reply->data);
}

// The redeem is wrapped so that an unauthorized reply clears the session. Only after a success are
// the account synced, the credited amount formatted with the site's status and a state change
// emitted. The reply is {"added": text}.
net::awaitable<CommandResult> redeem_code(const CommandContext& ctx, const Args& args) {
    std::string code = args.text("code");
    return blocking(ctx, [ctx, code = std::move(code)]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        auto quota = clear_session_if_unauthorized(svc, redeem(svc, *session, code));
        if (!quota) return fail(quota.error());
        const auto site = service::load_site_status(svc);
        service::sync_account(svc, false);
        const std::string added = service::format_quota(site, *quota).text;
        emit_state_changed(ctx);
        return json::value(json::object{{"added", added}});
    });
}

// One top-up order, using the server's field names. The zero and empty defaults stand when a field
// is null.
struct RawTopup {
    std::int64_t amount = 0;
    double money = 0;
    std::string payment_method;
    std::int64_t create_time = 0;
    std::int64_t complete_time = 0;
    std::string status;
};

// Reads the fields in order and stops at the first one that cannot be read. With
// OnNull::use_default, a null keeps the field's default.
bool fill_topup(const json::object& o, RawTopup& r) {
    constexpr auto dflt = api::OnNull::use_default;
    return api::read_int(o, "amount", r.amount, dflt) && api::read_number(o, "money", r.money, dflt) &&
           api::read_text(o, "payment_method", r.payment_method, dflt) &&
           api::read_int(o, "create_time", r.create_time, dflt) &&
           api::read_int(o, "complete_time", r.complete_time, dflt) && api::read_text(o, "status", r.status, dflt);
}

// A top-up record field given twice ("/data/items/3/amount"); the parse kept
// only the last, so the record cannot be trusted. Other members are ignored,
// also when repeated.
bool repeats_a_topup_field(const std::vector<std::string>& repeated) {
    // Trace: "/data/items/3/amount" becomes "3/amount". The index "3" is all digits and "amount"
    // is listed, so the result is true. "/data/items//amount" (empty index) and
    // "/data/items/3/x/amount" (field "x/amount") do not match.
    static constexpr std::string_view kFields[] = {"amount",      "money",         "payment_method",
                                                   "create_time", "complete_time", "status"};
    constexpr std::string_view kItems = "/data/items/";
    for (std::string_view path : repeated) {
        if (!path.starts_with(kItems)) continue;
        path.remove_prefix(kItems.size());
        const std::size_t slash = path.find('/');
        if (slash == 0 || slash == std::string_view::npos) continue;
        const std::string_view index = path.substr(0, slash);
        if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (std::find(std::begin(kFields), std::end(kFields), path.substr(slash + 1)) != std::end(kFields)) return true;
    }
    return false;
}

// Any status not listed, including an empty one, gets the "processing" label. The raw status is
// still sent beside it.
std::string status_label(std::string_view status) {
    if (status == "success") return "已到账";
    if (status == "pending") return "未支付";
    if (status == "expired") return "已过期";
    if (status == "failed") return "失败";
    return "处理中";
}

// An empty method shows a dash. The two known methods get their display names, and any other
// method is shown cut to 20 characters.
std::string method_label(std::string_view method) {
    if (method.empty()) return "—";
    if (method == "alipay") return "支付宝";
    if (method == "wxpay") return "微信支付";
    return std::string(utf8::take_chars(method, 20));
}

// Negative amounts are shown as 0.00. Every amount has exactly two decimals.
std::string money_text(double money) { return util::fixed_decimals(std::max(money, 0.0), 2); }

// Fetches the first 20 orders and asks the request layer to list repeated members. Any order that
// cannot be read, or any repeated order field, fails the whole list as unexpected server data.
CommandResult topup_record_rows(service::Service& svc) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    auto request = api::build_authed_request(svc, "GET", "/api/user/topup/self?p=1&page_size=20", *session);
    if (!request) return fail(clear_session_if_unauthorized(svc, Result<>(fail(request.error()))).error());
    auto reply = clear_session_if_unauthorized(
        svc, api::send_api_request(*svc.api_client, *request, api::RepeatedMembers::list));
    if (!reply) return fail(reply.error());
    std::vector<RawTopup> records;
    // When data is not an object, no records are read and the reply is an empty array.
    if (reply->data.is_object() &&
        (!api::read_record_list(reply->data.get_object(), "items", records, fill_topup) ||
         repeats_a_topup_field(reply->repeated_members))) {
        return fail("server", api::kUnexpectedData);
    }
    json::array rows;
    for (const auto& r : records) {
        json::object o;
        o["amount"] = r.amount;
        o["money"] = money_text(r.money);
        o["method"] = method_label(r.payment_method);
        o["createdAt"] = r.create_time;
        o["status"] = r.status;
        o["statusLabel"] = status_label(r.status);
        rows.push_back(std::move(o));
    }
    return json::value(std::move(rows));
}

// Takes no arguments and ignores any that are given.
net::awaitable<CommandResult> topup_records(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult { return topup_record_rows(ctx.svc()); });
}

}  // namespace

void register_wallet_commands(CommandTable& table) {
    table["redeem_code"] = redeem_code;
    table["topup_records"] = topup_records;
}

}  // namespace vorn::app
