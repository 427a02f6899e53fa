/*
 * Turns the site's usage-log replies into what the app shows: the query string for the log
 * endpoints, the quota used over a range, cleaned filter text, the rows read from the log list,
 * and the detail view of one row. The detail view is built by describe_log_detail, which parses
 * the row's "other" JSON text once and hands the parsed object to small readers that give 0 or
 * none for anything missing or malformed. The "概览" section comes from overview_section, and the
 * token and billing sections are assembled in describe_log_detail. Money texts all pass through
 * fixed, which gives "0" if the conversion fails.
 */
#include "vorn_api/usage.hpp"

#include "service/service.hpp"
#include "util/utf8.hpp"
#include "vorn_api/record_fields.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorn::api {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Exactly 2^63 as a double. The largest int64 has no exact double, so values are compared with >=
// against this bound instead.
constexpr double kTwoTo63 = 9223372036854775808.0;

// A 400-byte buffer holds any finite double in fixed notation with a few decimals, since the
// largest double has about 309 integer digits.
std::string fixed(double v, int decimals) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string take(std::string_view text, std::size_t chars) { return std::string(utf8::take_chars(text, chars)); }

// A double cut toward zero into the signed range, saturating above.
std::int64_t truncate_saturating(double v) {
    if (v >= kTwoTo63) return kInt64Max;
    return static_cast<std::int64_t>(v);
}

// Invalid JSON and any non-object top level both give none, and every lookup through other_member
// then finds nothing.
std::optional<json::object> parse_other(std::string_view other) {
    auto parsed = json::parse(other);
    if (!parsed || !parsed.parsed->is_object()) return std::nullopt;
    return std::move(parsed.parsed->get_object());
}

const json::value* other_member(const std::optional<json::object>& other, std::string_view key) {
    return other ? json::find(*other, key) : nullptr;
}

// A token count of `other`: missing, not finite or below 1 counts as 0.
std::int64_t token_count(const std::optional<json::object>& other, std::string_view key) {
    // Unlike read_quota_used, zero and negative integers count as 0 here, so a token row is shown
    // only for a positive count.
    const json::value* v = other_member(other, key);
    if (!v) return 0;
    if (v->is_int64()) return v->get_int64() < 1 ? 0 : v->get_int64();
    if (v->is_uint64()) return v->get_uint64() > std::uint64_t(kInt64Max) ? kInt64Max : std::int64_t(v->get_uint64());
    if (v->is_double()) {
        const double d = v->get_double();
        if (!std::isfinite(d) || d < 1) return 0;
        return truncate_saturating(d);
    }
    return 0;
}

std::optional<double> finite_number(const std::optional<json::object>& other, std::string_view key) {
    const json::value* v = other_member(other, key);
    if (!v) return std::nullopt;
    auto d = json::number_as_double(*v);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// The trimmed string under `key` when it is not blank.
std::optional<std::string_view> nonblank_string(const std::optional<json::object>& other, std::string_view key) {
    const json::value* v = other_member(other, key);
    if (!v || !v->is_string()) return std::nullopt;
    std::string_view text = utf8::trim(std::string_view(v->get_string()));
    if (text.empty()) return std::nullopt;
    return text;
}

// Only valid for a non-negative b, which holds for the token counts passed here; otherwise
// kInt64Max - b could overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    return a > kInt64Max - b ? kInt64Max : a + b;
}

// For example, 125 gives "2 分 5 秒", 120 gives "2 分" and 45 gives "45 秒".
std::string duration_text(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " 秒";
    const std::int64_t minutes = seconds / 60;
    const std::int64_t rest = seconds % 60;
    if (rest == 0) return std::to_string(minutes) + " 分";
    return std::to_string(minutes) + " 分 " + std::to_string(rest) + " 秒";
}

// "1.5" for 1500 ms, "2" for 2000 ms.
std::string first_token_seconds(std::int64_t millis) {
    // The value is rounded to one decimal before the zeros are stripped, so 1234 ms gives "1.2".
    std::string text = fixed(double(millis) / 1000.0, 1);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string effort_label(std::string_view effort) {
    if (effort == "low") return "低";
    if (effort == "medium") return "中";
    if (effort == "high") return "高";
    if (effort == "xhigh") return "极高";
    if (effort == "minimal") return "最低";
    // Any other effort value is shown as written, cut to 20 characters.
    return take(effort, 20);
}

// Whole-number division rounded halves away from zero (both at least 1).
std::int64_t rounded_ratio(std::int64_t num, std::int64_t den) {
    // For example, 7 over 2 gives q 3 and r 1; since 1 >= 1 the result is 4. A zero remainder
    // never rounds up, because 0 >= den is false for den >= 1.
    const std::int64_t q = num / den;
    const std::int64_t r = num % den;
    return r >= den - r ? q + 1 : q;
}

// Rows come in a fixed order: request ID, model, mapped model, key, group, mode, time, reasoning
// effort, IP. Optional rows are left out rather than shown empty.
DetailSection overview_section(const RawLog& row, const std::optional<json::object>& other) {
    DetailSection s{"概览", {}};
    if (!utf8::is_blank(row.request_id)) s.rows.push_back({"请求 ID", take(utf8::trim(row.request_id), 80)});
    s.rows.push_back({"模型", take(row.model_name, 80)});
    const json::value* mapped = other_member(other, "is_model_mapped");
    // The upstream model name is shown only when the site marks the model as mapped with a true
    // boolean.
    if (mapped && mapped->is_bool() && mapped->get_bool())
        if (auto upstream = nonblank_string(other, "upstream_model_name")) s.rows.push_back({"实际模型", take(*upstream, 80)});
    if (!row.token_name.empty()) s.rows.push_back({"密钥", take(row.token_name, 60)});
    // The row's own group wins, and the group inside "other" is only a fallback.
    if (!row.group.empty()) {
        s.rows.push_back({"分组", take(row.group, 60)});
    } else if (auto group = nonblank_string(other, "group")) {
        s.rows.push_back({"分组", take(*group, 60)});
    }
    s.rows.push_back({"方式", row.is_stream ? "流式" : "非流式"});
    if (row.use_time >= 1) {
        std::string value = duration_text(row.use_time);
        if (row.is_stream) {
            // "frt" is read from the raw text again in milliseconds. It is shown only from 1 ms up
            // to just under one hour.
            auto frt = read_number_field(row.other, "frt");
            if (frt && *frt >= 1 && *frt <= 3'599'999) value += "（首字 " + first_token_seconds(*frt) + " 秒）";
        }
        s.rows.push_back({"用时", std::move(value)});
    }
    if (auto effort = nonblank_string(other, "reasoning_effort")) s.rows.push_back({"推理强度", effort_label(*effort)});
    if (!utf8::is_blank(row.ip)) s.rows.push_back({"IP 地址", take(utf8::trim(row.ip), 60)});
    return s;
}

}  // namespace

QueryPairs build_log_query(std::string_view model, std::string_view key_name, std::int64_t start, std::int64_t end) {
    QueryPairs pairs;
    // The optional filters follow the two fixed pairs, and start is left out unless it is
    // positive.
    pairs.emplace_back("type", "2");
    pairs.emplace_back("end_timestamp", std::to_string(end));
    if (start >= 1) pairs.emplace_back("start_timestamp", std::to_string(start));
    if (!model.empty()) pairs.emplace_back("model_name", std::string(model));
    if (!key_name.empty()) pairs.emplace_back("token_name", std::string(key_name));
    return pairs;
}

std::string query_text(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // The first pair gets '?', and every later one gets '&'. This works because each pair
        // makes `out` non-empty.
        out += out.empty() ? '?' : '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

// Integers keep their sign. Doubles are cut toward zero: NaN gives 0, values below -2^63 give the
// int64 minimum, and values from 2^63 up give the maximum.
std::int64_t read_quota_used(const json::value& data) {
    const json::value* quota = json::find(data, "quota");
    if (!quota) return 0;
    if (quota->is_int64()) return quota->get_int64();
    if (quota->is_uint64()) return quota->get_uint64() > std::uint64_t(kInt64Max) ? kInt64Max : std::int64_t(quota->get_uint64());
    if (quota->is_double()) {
        const double d = quota->get_double();
        if (std::isnan(d)) return 0;
        if (d < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
        return truncate_saturating(d);
    }
    return 0;
}

Result<std::int64_t> fetch_quota_used(service::Service& service, const service::Session& session,
                                      std::string_view model, std::string_view key_name, std::int64_t start,
                                      std::int64_t end) {
    // Failures building the request or sending it are passed through unchanged, and the reply's
    // data is only read after both succeed.
    auto request = build_authed_request(service, "GET",
                                        "/api/log/self/stat" + query_text(build_log_query(model, key_name, start, end)),
                                        session);
    if (!request) return fail(std::move(request).error());
    auto reply = send_api_request(*service.api_client, *request);
    if (!reply) return fail(std::move(reply).error());
    return read_quota_used(reply->data);
}

Result<std::string> clean_filter_text(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    bool control = false;
    std::size_t pos = 0;
    // The loop walks every code point, including those past the length limit. It flags C0 controls
    // below 32 and the range 127–159, which covers DEL and the C1 controls.
    while (pos < trimmed.size()) {
        const char32_t c = utf8::next(trimmed, pos);
        control = control || c < 32 || (c >= 127 && c <= 159);
    }
    // Both a control character and more than kMaxFilterChars code points give the same error.
    if (control || utf8::code_point_count(trimmed) > kMaxFilterChars) return fail("invalid_input", "筛选条件过长。");
    return std::string(trimmed);
}

std::optional<std::int64_t> read_number_field(std::string_view other, std::string_view key) {
    auto object = parse_other(other);
    const json::value* v = other_member(object, key);
    if (!v) return std::nullopt;
    // Unsigned values above the int64 range saturate, negative integers give none, and doubles are
    // truncated first. For example, -0.5 becomes -0.0, which is not below 0, so it reads as 0.
    if (v->is_uint64()) return v->get_uint64() > std::uint64_t(kInt64Max) ? kInt64Max : std::int64_t(v->get_uint64());
    if (v->is_int64()) {
        if (v->get_int64() < 0) return std::nullopt;
        return v->get_int64();
    }
    if (v->is_double()) {
        const double d = v->get_double();
        if (!std::isfinite(d)) return std::nullopt;
        const double cut = std::trunc(d);
        if (cut < 0) return std::nullopt;
        return truncate_saturating(cut);
    }
    return std::nullopt;
}

std::string format_cost(const service::SiteStatus& site, std::int64_t quota) {
    if (site.quota_display_type == "TOKENS") return std::to_string(quota);
    // A non-positive quota_per_unit falls back to 500000 units per dollar.
    const double per_unit = site.quota_per_unit > 0 ? site.quota_per_unit : 500000.0;
    double amount = double(quota) / per_unit;
    std::string symbol = "$";
    if (site.quota_display_type == "CNY") {
        symbol = "¥";
        amount *= site.usd_exchange_rate;
    } else if (site.quota_display_type == "CUSTOM") {
        symbol = site.custom_currency_symbol.empty() ? std::string("¤") : site.custom_currency_symbol;
        amount *= site.custom_currency_exchange_rate;
    }
    // For example, with the default unit, quota 25 is 0.00005 and gives "<$0.0001", and quota 2500
    // is 0.005 and gives "$0.0050". Quota 500000 in CNY at rate 7 gives "¥7.00".
    if (amount > 0 && amount < 0.0001) return "<" + symbol + "0.0001";
    // Small negative amounts also get four decimals, while the "<" form applies only to positive
    // amounts.
    if (amount != 0 && std::fabs(amount) < 0.01) return symbol + fixed(amount, 4);
    return symbol + fixed(amount, 2);
}

std::string group_digits(std::int64_t n) {
    // Zero and negative counts both show as "0".
    if (n < 1) return "0";
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it, so 1234567
        // gives "1,234,567".
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string price_text(const market::CurrencyDisplay& currency, double usd) {
    const double value = usd * currency.rate;
    if (value > 0 && value < 0.0001) return "<" + currency.symbol + "0.0001";
    std::string text = fixed(value, 4);
    // At most two zeros are removed, so at least two decimals remain. For example, 3 gives "3.00"
    // and 2.5 gives "2.50", while 0.1234 stays whole.
    for (int i = 0; i < 2 && !text.empty() && text.back() == '0'; ++i) text.pop_back();
    return currency.symbol + text;
}

std::string per_million_text(const market::CurrencyDisplay& currency, double usd) {
    return price_text(currency, usd) + " / 百万";
}

std::string ratio_text(double ratio) {
    std::string text = fixed(ratio, 4);
    // The dot check keeps the zeros of a text without a fractional part from being stripped. For
    // example, 1.5000 gives "1.5x" and 2.0000 gives "2x".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text + "x";
}

LogDetail describe_log_detail(const RawLog& row, std::string_view cost, const market::CurrencyDisplay& currency) {
    const std::optional<json::object> other = parse_other(row.other);
    LogDetail detail;

    const std::int64_t cache = token_count(other, "cache_tokens");
    const std::int64_t write_5m = token_count(other, "cache_creation_tokens_5m");
    const std::int64_t write_1h = token_count(other, "cache_creation_tokens_1h");
    const std::int64_t timed_writes = saturating_add(write_5m, write_1h);
    // Write tokens split into 5-minute and 1-hour parts take precedence, and the single
    // "cache_creation_tokens" count is used only when both parts are 0.
    detail.write_tokens = timed_writes >= 1 ? timed_writes : token_count(other, "cache_creation_tokens");
    // Speed is set only when both tokens and time are positive. For example, 1500 tokens over 4 s
    // gives 375 tokens per second.
    if (row.completion_tokens >= 1 && row.use_time >= 1)
        detail.speed = rounded_ratio(row.completion_tokens, row.use_time);

    detail.sections.push_back(overview_section(row, other));

    DetailSection tokens{"Token 明细", {}};
    tokens.rows.push_back({"输入", group_digits(row.prompt_tokens)});
    tokens.rows.push_back({"输出", group_digits(row.completion_tokens)});
    if (cache >= 1) tokens.rows.push_back({"缓存读取", group_digits(cache)});
    if (write_5m >= 1) tokens.rows.push_back({"缓存写入（5 分钟）", group_digits(write_5m)});
    if (write_1h >= 1) tokens.rows.push_back({"缓存写入（1 小时）", group_digits(write_1h)});
    if (timed_writes == 0 && detail.write_tokens >= 1) tokens.rows.push_back({"缓存写入", group_digits(detail.write_tokens)});
    if (detail.speed) tokens.rows.push_back({"输出速度", std::to_string(*detail.speed) + " tokens / 秒"});
    detail.sections.push_back(std::move(tokens));

    DetailSection billing{"计费详情", {}};
    // When "other" cannot be parsed, the billing section holds only the total cost.
    if (other) {
        const auto mode = nonblank_string(other, "billing_mode");
        const auto model_price = finite_number(other, "model_price");
        const auto model_ratio = finite_number(other, "model_ratio");
        // Tiered billing is checked first, then a positive per-call price, then a non-negative
        // model ratio. Only the first of these that applies is shown.
        if (mode && *mode == "tiered_expr") {
            std::string tier = "无匹配结果";
            if (auto matched = nonblank_string(other, "matched_tier")) tier = take(*matched, 40);
            billing.rows.push_back({"计费方式", "分段计费"});
            billing.rows.push_back({"命中阶梯", tier});
            detail.summary = "分段 · " + tier;
        } else if (model_price && *model_price > 0) {
            billing.rows.push_back({"计费方式", "按次计费"});
            // In token display mode, a per-call entry shows only the method and leaves the summary
            // empty.
            if (!currency.tokens) {
                const std::string price = price_text(currency, *model_price);
                billing.rows.push_back({"每次价格", price});
                detail.summary = "按次 " + price;
            }
        } else if (model_ratio && *model_ratio >= 0) {
            // The model ratio times 2 is treated as the input price in USD per million tokens, so
            // ratio 1.5 gives 3. The output price is that times "completion_ratio", or equal to it
            // when the ratio is absent.
            const double input = *model_ratio * 2.0;
            const double output = input * finite_number(other, "completion_ratio").value_or(1.0);
            billing.rows.push_back({"计费方式", "按量计费"});
            if (currency.tokens) {
                billing.rows.push_back({"模型倍率", ratio_text(*model_ratio)});
            } else {
                billing.rows.push_back({"输入单价", per_million_text(currency, input)});
                billing.rows.push_back({"输出单价", per_million_text(currency, output)});
                if (cache >= 1)
                    if (auto ratio = finite_number(other, "cache_ratio"))
                        billing.rows.push_back({"缓存读取单价", per_million_text(currency, input * *ratio)});
                // The single cache-write price applies only when there are no 5-minute or 1-hour
                // writes. Each timed price applies only when its own count is positive, and a
                // price must also be above 0 to be shown.
                if (detail.write_tokens >= 1) {
                    struct WriteRow {
                        bool applies;
                        const char* key;
                        const char* label;
                    } rows[] = {
                        {timed_writes == 0, "cache_creation_ratio", "缓存写入单价"},
                        {write_5m >= 1, "cache_creation_ratio_5m", "缓存写入单价（5 分钟）"},
                        {write_1h >= 1, "cache_creation_ratio_1h", "缓存写入单价（1 小时）"},
                    };
                    for (const auto& w : rows) {
                        auto ratio = finite_number(other, w.key);
                        if (w.applies && ratio && *ratio > 0)
                            billing.rows.push_back({w.label, per_million_text(currency, input * *ratio)});
                    }
                }
                detail.summary = price_text(currency, input) + " / " + price_text(currency, output);
            }
        }
        const auto user_ratio = finite_number(other, "user_group_ratio");
        const auto group_ratio = finite_number(other, "group_ratio");
        // A valid user group ratio hides the group ratio. Either ratio may be 0.
        if (user_ratio && *user_ratio >= 0) {
            billing.rows.push_back({"专属倍率", ratio_text(*user_ratio)});
        } else if (group_ratio && *group_ratio >= 0) {
            billing.rows.push_back({"分组倍率", ratio_text(*group_ratio)});
        }
    }
    // The total cost text is taken as given from the caller.
    billing.rows.push_back({"总费用", std::string(cost)});
    detail.sections.push_back(std::move(billing));
    return detail;
}

namespace {

// An item sent as an array is read by position in this order.
constexpr std::string_view kRawLogMembers[] = {"created_at", "model_name", "token_name", "quota",
                                               "prompt_tokens", "completion_tokens", "use_time", "is_stream",
                                               "group", "request_id", "ip", "other"};

bool fill_raw_log(const json::object& o, RawLog& r) {
    constexpr auto dflt = OnNull::use_default;
    // The && chain stops at the first field that fails to read, and read_log_items then rejects
    // the whole list.
    return read_int(o, "created_at", r.created_at, dflt) && read_text(o, "model_name", r.model_name, dflt) &&
           read_text(o, "token_name", r.token_name, dflt) && read_int(o, "quota", r.quota, dflt) &&
           read_int(o, "prompt_tokens", r.prompt_tokens, dflt) &&
           read_int(o, "completion_tokens", r.completion_tokens, dflt) &&
           read_int(o, "use_time", r.use_time, dflt) && read_bool(o, "is_stream", r.is_stream, dflt) &&
           read_text(o, "group", r.group, dflt) && read_text(o, "request_id", r.request_id, dflt) &&
           read_text(o, "ip", r.ip, dflt) && read_text(o, "other", r.other, dflt);
}

}  // namespace

Result<std::vector<RawLog>> read_log_items(const json::value& data) {
    std::vector<RawLog> out;
    // Data that is not an object, or whose "items" is absent or null, gives an empty list rather
    // than an error.
    if (!data.is_object()) return out;
    const json::value* items = json::find(data.get_object(), "items");
    if (!items || items->is_null()) return out;
    if (!items->is_array()) return fail("server", kUnexpectedData);
    for (const auto& item : items->get_array()) {
        json::object fields;
        if (item.is_object()) {
            fields = item.get_object();
        } else if (item.is_array() && item.get_array().size() <= std::size(kRawLogMembers)) {
            const auto& a = item.get_array();
            for (std::size_t i = 0; i < a.size(); ++i) fields[kRawLogMembers[i]] = a[i];
        } else {
            // One bad item fails the whole reply, so a partial list is never returned.
            return fail("server", kUnexpectedData);
        }
        RawLog row;
        if (!fill_raw_log(fields, row)) return fail("server", kUnexpectedData);
        out.push_back(std::move(row));
    }
    return out;
}

std::int64_t read_log_total(const json::value& data) {
    if (!data.is_object()) return 0;
    const json::value* total = json::find(data.get_object(), "total");
    if (!total) return 0;
    auto n = strict_int64(*total);
    // Zero, negative and non-integer totals all give 0.
    return n && *n > 0 ? *n : 0;
}

}  // namespace vorn::api
