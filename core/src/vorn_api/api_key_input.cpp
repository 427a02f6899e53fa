/*
 * Checks and normalizes the fields of an API key form, then builds the JSON body of the token
 * request. validate_api_key_input runs the checks in a fixed order (name, group, expiry, amount,
 * model limits, IP allow-list) and returns the first error it meets. The group check asks the
 * service for the user's groups and clears the session when that request comes back unauthorized.
 * When an existing token is edited, current lets its present group and expiry stand even if they
 * would no longer pass as new values.
 */
#include "vorn_api/api_key_input.hpp"

#include "service/service.hpp"
#include "util/utf8.hpp"
#include "vorn_api/account_data.hpp"
#include "vorn_api/site_status.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace vorn::api {
namespace {

constexpr std::string_view kNameTooLong = "名称过长（最多 16 个汉字或 50 个英文字符）。";
constexpr std::string_view kBadModelName = "模型限制里有无法识别的模型名称。";
// How many code points of an allow-list entry are echoed back in an error message.
constexpr std::size_t kShownEntryChars = 40;

// C0 controls, DEL and C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Invalid bytes decode to U+FFFD, which is not a control, so they do not trip this check.
bool has_control_char(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (is_control(utf8::next(text, pos))) return true;
    return false;
}

// Rounds halves away from zero into the signed 64-bit range: NaN gives 0,
// anything at or above 2^63 the largest value.
std::int64_t round_to_int64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // 2^63 is exactly representable as a double. Out-of-range values are clamped before the cast,
    // because converting them would be undefined behaviour.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits, so only values below it are clamped.
    if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// The text forms of RFC 3986, checked by a grammar rather than the system's
// address parser: Windows' parser also takes shorthands such as "1.2.3"
// (1.2.0.3), and the allow-list must mean the same on every system. Neither
// takes a "%zone" suffix or brackets.
bool is_ipv4(std::string_view text) { return boost::urls::parse_ipv4_address(text).has_value(); }

bool is_ipv6(std::string_view text) { return boost::urls::parse_ipv6_address(text).has_value(); }

// A prefix length: an optional "+" and decimal digits, at most `max`.
bool read_prefix(std::string_view text, unsigned max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Checking after each digit keeps value small: it never exceeds max before the next
        // multiply, so it cannot overflow.
        value = value * 10 + unsigned(c - '0');
        if (value > max) return false;
    }
    return true;
}

// The tail closes the quotation opened here and names the problem.
AppError ip_entry_error(std::string_view entry, std::string_view tail) {
    return AppError::make("invalid_input",
                          "IP 白名单里的“" + std::string(utf8::take_chars(entry, kShownEntryChars)) + std::string(tail));
}

// Splits at tab, LF, CR, space, ",", ";" and the full-width comma.
std::vector<std::string_view> split_allow_list(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Start of the character just decoded, so a separator is cut off cleanly even when it
        // takes several bytes.
        const std::size_t at = pos;
        const char32_t c = utf8::next(text, pos);
        const bool separator =
            c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';' || c == U'\uFF0C';
        if (!separator) continue;
        // Adjacent separators leave empty parts; parse_allow_ips trims and skips them.
        parts.push_back(text.substr(start, at - start));
        start = pos;
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

Result<std::string> check_key_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty()) return fail("invalid_input", "请输入密钥名称。");
    // The limit is in bytes, so it fits more Latin than Chinese characters. A name with control
    // characters gets the same message.
    if (trimmed.size() > kMaxKeyNameBytes || has_control_char(trimmed)) return fail("invalid_input", kNameTooLong);
    return std::string(trimmed);
}

Result<std::int64_t> check_key_expiry(std::optional<std::int64_t> expires_at, std::int64_t now_seconds,
                                      std::optional<std::int64_t> current_expiry) {
    // No expiry date is sent as -1.
    if (!expires_at) return std::int64_t(-1);
    // An existing key keeps its unchanged expiry even if that time has already passed.
    if (current_expiry && *expires_at == *current_expiry) return *expires_at;
    // The first test keeps now_seconds + kExpiryMarginSeconds from overflowing; the expiry must
    // lie beyond now by more than that margin.
    if (now_seconds <= std::numeric_limits<std::int64_t>::max() - kExpiryMarginSeconds &&
        *expires_at > now_seconds + kExpiryMarginSeconds)
        return *expires_at;
    return fail("invalid_input", "过期时间需晚于当前时间。");
}

Result<> check_key_amount(double amount) {
    // Rejects NaN, infinities, negatives and amounts above the maximum; zero is accepted.
    if (!std::isfinite(amount) || amount < 0 || amount > kMaxKeyAmount) return fail("invalid_input", "请输入正确的额度。");
    return {};
}

std::int64_t amount_to_quota(double amount, const service::SiteStatus& site) {
    // Missing or non-positive site values fall back to defaults, so a bare site status still gives
    // a figure: amount 2 with the other display types gives 2 * 500000 = 1000000.
    const double per_unit = site.quota_per_unit > 0 ? site.quota_per_unit : 500000.0;
    const double usd_rate = site.usd_exchange_rate > 0 ? site.usd_exchange_rate : 1.0;
    const double custom_rate = site.custom_currency_exchange_rate > 0 ? site.custom_currency_exchange_rate : 1.0;
    const std::string& type = site.quota_display_type;
    double quota = 0;
    // Under TOKENS the amount is already quota. Under CNY it is first converted to dollars: 7.2 at
    // a rate of 7.2 gives 1 * 500000 = 500000.
    if (type == "TOKENS") {
        quota = amount;
    } else if (type == "CNY") {
        quota = amount / usd_rate * per_unit;
    } else if (type == "CUSTOM") {
        quota = amount / custom_rate * per_unit;
    } else {
        quota = amount * per_unit;
    }
    return round_to_int64(quota);
}

Result<std::vector<std::string>> check_model_limits(const std::vector<std::string>& entries) {
    std::vector<std::string> taken;
    std::unordered_set<std::string_view> seen;
    for (const auto& entry : entries) {
        const std::string_view name = utf8::trim(entry);
        if (name.empty()) continue;
        if (name.size() > kMaxModelLimitBytes) return fail("invalid_input", kBadModelName);
        // Only printable ASCII other than space and comma is allowed, since the body joins the
        // names with commas.
        for (char c : name)
            if (c < '!' || c > '~' || c == ',') return fail("invalid_input", kBadModelName);
        // Duplicates are compared after trimming; only the first one is kept, and the order of
        // entries is preserved.
        if (!seen.insert(name).second) continue;
        taken.emplace_back(name);
    }
    // The count is taken after empty entries and duplicates have been dropped.
    if (taken.size() > kMaxModelLimits) return fail("invalid_input", "模型限制最多 300 个。");
    return taken;
}

Result<std::string> parse_allow_ips(std::string_view text) {
    std::vector<std::string_view> accepted;
    std::unordered_set<std::string_view> seen;
    for (std::string_view part : split_allow_list(text)) {
        const std::string_view entry = utf8::trim(part);
        if (entry.empty()) continue;
        // Only the text before the first "/" is parsed as an address; anything after it must be a
        // prefix length.
        const std::size_t slash = entry.find('/');
        const std::string_view address = entry.substr(0, slash);
        const bool v4 = is_ipv4(address);
        if (!v4 && !is_ipv6(address)) return fail(ip_entry_error(entry, "”格式不正确。"));
        // The prefix limit depends on the address family: 32 for IPv4, 128 for IPv6.
        if (slash != std::string_view::npos && !read_prefix(entry.substr(slash + 1), v4 ? 32 : 128))
            return fail(ip_entry_error(entry, "”网段写法不正确。"));
        if (!seen.insert(entry).second) continue;
        accepted.push_back(entry);
    }
    if (accepted.size() > kMaxAllowIps)
        return fail("invalid_input", "IP 白名单最多 " + std::to_string(kMaxAllowIps) + " 条。");
    // Accepted entries are joined one per line in the order they first appeared.
    std::string joined;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i) joined += '\n';
        joined += accepted[i];
    }
    return joined;
}

Result<ValidatedKeyInput> validate_api_key_input(service::Service& service, const service::Session& session,
                                                 const ApiKeyInput& input, const Token* current) {
    ValidatedKeyInput out;
    auto name = check_key_name(input.name);
    if (!name) return fail(std::move(name).error());
    out.name = std::move(*name);

    auto groups = fetch_groups(service, session);
    if (!groups) {
        // A refused session is dropped before the error is returned.
        if (groups.error().code == "unauthorized") service::clear_session(service);
        return fail(std::move(groups).error());
    }
    // The token's current group counts as found even when the service no longer lists it.
    bool group_found = current && current->group == input.group;
    for (const auto& g : *groups) group_found = group_found || g.name == input.group;
    if (!group_found) return fail("not_found", "所选分组当前不可用，请重新选择。");
    out.group = input.group;

    // The clock gives milliseconds, and expiry times are compared in seconds.
    const std::int64_t now_seconds = service.clock->now_millis() / 1000;
    auto expiry = check_key_expiry(input.expires_at, now_seconds,
                                   current ? std::optional<std::int64_t>(current->expired_time) : std::nullopt);
    if (!expiry) return fail(std::move(expiry).error());
    out.expired_time = *expiry;

    out.unlimited = input.unlimited;
    if (!input.unlimited) {
        auto amount = check_key_amount(input.amount);
        if (!amount) return fail(std::move(amount).error());
        // remain_quota is only set for limited keys.
        out.remain_quota = amount_to_quota(input.amount, service::load_site_status(service));
    }

    auto models = check_model_limits(input.model_limits);
    if (!models) return fail(std::move(models).error());
    out.model_limits = std::move(*models);

    auto ips = parse_allow_ips(input.allow_ips);
    if (!ips) return fail(std::move(ips).error());
    out.allow_ips = std::move(*ips);
    out.cross_group_retry = input.cross_group_retry;
    return out;
}

json::object build_token_body(const ValidatedKeyInput& input) {
    json::object body;
    body["name"] = input.name;
    body["unlimited_quota"] = input.unlimited;
    // Unlimited keys and non-positive quotas are both sent as 0.
    body["remain_quota"] = input.unlimited || input.remain_quota <= 0 ? std::int64_t(0) : input.remain_quota;
    body["expired_time"] = input.expired_time;
    body["group"] = input.group;
    // Limits are switched on only when at least one model name remains after validation.
    body["model_limits_enabled"] = !input.model_limits.empty();
    std::string limits;
    for (std::size_t i = 0; i < input.model_limits.size(); ++i) {
        if (i) limits += ',';
        limits += input.model_limits[i];
    }
    body["model_limits"] = limits;
    body["allow_ips"] = input.allow_ips;
    // Cross-group retry is sent as true only for the "auto" group, whatever the form asked for.
    body["cross_group_retry"] = input.group == "auto" && input.cross_group_retry;
    return body;
}

}  // namespace vorn::api
