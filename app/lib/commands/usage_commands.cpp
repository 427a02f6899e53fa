// The usage commands: one page of the usage log shaped for display, and the
// spending of today and of the last seven days.
#include "command_support.hpp"

#include "market/currency.hpp"
#include "vorn_api/account.hpp"
#include "vorn_api/site_status.hpp"
#include "snapshot/snapshot.hpp"
#include "util/utf8.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"
#include "vorn_api/usage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::app {

namespace {

// The number of rows asked of the server per page; the hasMore check also multiplies by it.
constexpr std::int64_t kLogPageSize = 50;
// The highest page ever requested. Pages are clamped to 1..200, and page 200 never reports
// hasMore, even when the total holds more rows.
constexpr std::int64_t kLastLogPage = 200;
// This is two days in seconds. A todayStart earlier than now minus this is replaced.
constexpr std::int64_t kPlausibleDaySpan = 172'800;
// The fallback length of "today". When todayStart is not plausible, the day starts at now minus
// 86,400 seconds.
constexpr std::int64_t kOneDay = 86'400;
// This is six days in seconds. Subtracting it from the start of today gives a seven-day window
// that ends now.
constexpr std::int64_t kWeekBeforeToday = 518'400;

// The decoded "query" argument. Times are in seconds, and 0 or an empty string means the member
// was not given.
struct LogQuery {
    std::int64_t page = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string model;
    std::string key_name;
};

// Accepts either an object with the named keys or an array that holds the same values by position
// (page, start, end, model, keyName). A missing member stays null and reads as 0 or "". For
// example, [2, 0, 0] gives page 2 with empty filters. Each refusal ends the call before any
// request is made.
LogQuery decode_log_query(const Args& args) {
    const json::value& v = args.record("query");
    static constexpr std::string_view kKeys[] = {"page", "start", "end", "model", "keyName"};
    const json::value* members[5] = {};
    if (v.is_object()) {
        for (std::size_t i = 0; i < 5; ++i) members[i] = json::find(v.as_object(), kKeys[i]);
    } else if (v.is_array()) {
        const auto& a = v.as_array();
        // Arrays shorter than five are allowed; their missing trailing members read as absent.
        if (a.size() > 5) args.refuse("query", "expected at most 5 elements");
        for (std::size_t i = 0; i < a.size(); ++i) members[i] = &a[i];
    } else {
        args.refuse("query", "expected an object or an array");
    }
    auto whole = [&](std::size_t i) -> std::int64_t {
        // Only a value that fits a signed 64-bit integer passes: an absent member gives 0, and
        // 1.5, "3" or true is refused.
        const json::value* m = members[i];
        if (!m) return 0;
        if (m->is_int64()) return m->as_int64();
        args.refuse("query", "`" + std::string(kKeys[i]) + "` must be a whole number in range");
    };
    auto text = [&](std::size_t i) -> std::string {
        const json::value* m = members[i];
        if (!m) return {};
        if (!m->is_string()) args.refuse("query", "`" + std::string(kKeys[i]) + "` must be a string");
        return std::string(m->as_string());
    };
    LogQuery q;
    q.page = whole(0);
    // Page 0 is accepted here, but usage_log_page clamps it to page 1.
    if (q.page < 0 || q.page > std::numeric_limits<std::uint32_t>::max()) {
        args.refuse("query", "`page` must be a whole number from 0 to 4294967295");
    }
    q.start = whole(1);
    q.end = whole(2);
    q.model = text(3);
    q.key_name = text(4);
    return q;
}

// Keeps the order of sections and of their rows, giving [{title, rows: [{label, value}]}].
json::value sections_json(const std::vector<api::DetailSection>& sections) {
    json::array out;
    for (const auto& s : sections) {
        json::array rows;
        for (const auto& r : s.rows) rows.push_back(json::object{{"label", r.label}, {"value", r.value}});
        out.push_back(json::object{{"title", s.title}, {"rows", std::move(rows)}});
    }
    return out;
}

// Builds one display row from a raw log. The cost text is formatted once and shared with the
// detail description.
json::object log_row(const api::RawLog& raw, const service::SiteStatus& site,
                     const market::CurrencyDisplay& currency) {
    const std::string cost = api::format_cost(site, raw.quota);
    const api::LogDetail detail = api::describe_log_detail(raw, cost, currency);
    std::optional<std::int64_t> first_ms;
    // The first-token time is shown only for streamed calls, and only from 1 ms to 3,599,999 ms. A
    // frt of 0, or any frt on a non-stream call, becomes null.
    if (raw.is_stream) {
        auto frt = api::read_number_field(raw.other, "frt");
        if (frt && *frt >= 1 && *frt <= 3'599'999) first_ms = frt;
    }
    json::object o;
    o["at"] = raw.created_at;
    // Names are cut to at most 80 or 60 characters for display.
    o["model"] = utf8::take_chars(raw.model_name, 80);
    o["keyName"] = utf8::take_chars(raw.token_name, 60);
    o["group"] = utf8::take_chars(raw.group, 60);
    // Negative counts and durations from the server are shown as 0.
    o["inputTokens"] = std::max<std::int64_t>(raw.prompt_tokens, 0);
    o["outputTokens"] = std::max<std::int64_t>(raw.completion_tokens, 0);
    o["cacheTokens"] = api::read_number_field(raw.other, "cache_tokens").value_or(0);
    o["cost"] = cost;
    o["seconds"] = std::max<std::int64_t>(raw.use_time, 0);
    o["firstMs"] = first_ms ? json::value(*first_ms) : json::value(nullptr);
    o["stream"] = raw.is_stream;
    o["writeTokens"] = detail.write_tokens;
    o["speed"] = detail.speed ? json::value(*detail.speed) : json::value(nullptr);
    o["summary"] = detail.summary;
    o["sections"] = sections_json(detail.sections);
    return o;
}

// Cleans both filters before anything else, so a bad filter fails without a session check or a
// request. The page is fetched next. Only on page 1 is a second request made, for the total cost
// of the same filtered window.
CommandResult usage_log_page(service::Service& svc, const LogQuery& query) {
    auto model = api::clean_filter_text(query.model);
    if (!model) return fail(model.error());
    auto key_name = api::clean_filter_text(query.key_name);
    if (!key_name) return fail(key_name.error());
    // For example, a requested page 0 becomes 1 and page 500 becomes 200. A negative start becomes
    // 0.
    const std::int64_t page = std::clamp<std::int64_t>(query.page, 1, kLastLogPage);
    const std::int64_t start = std::max<std::int64_t>(query.start, 0);
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    const std::int64_t now = svc.clock->now_millis() / 1000;
    // A given end that lies in the past is kept. An end of 0, a negative end or a future end
    // becomes now. With now = 1,000 and end = 2,000, the window ends at 1,000.
    const std::int64_t end = query.end > 0 && query.end < now ? query.end : now;
    const auto site = service::load_site_status(svc);

    auto pairs = api::build_log_query(*model, *key_name, start, end);
    pairs.emplace_back("p", std::to_string(page));
    pairs.emplace_back("page_size", std::to_string(kLogPageSize));
    auto request = api::build_authed_request(svc, "GET", "/api/log/self" + api::query_text(pairs), *session);
    // A build failure is passed through the same unauthorized check as a send failure, so either
    // one clears a rejected session.
    if (!request) return fail(clear_session_if_unauthorized(svc, Result<>(fail(request.error()))).error());
    auto reply = clear_session_if_unauthorized(svc, api::send_api_request(*svc.api_client, *request));
    if (!reply) return fail(reply.error());
    const std::int64_t total = api::read_log_total(reply->data);
    auto items = api::read_log_items(reply->data);
    if (!items) return fail(items.error());

    std::string cost;
    // Other pages return an empty cost and skip the quota request.
    if (page == 1) {
        auto used = clear_session_if_unauthorized(
            svc, api::fetch_quota_used(svc, *session, *model, *key_name, start, end));
        if (!used) return fail(used.error());
        cost = service::format_quota(site, *used).text;
    }
    const auto currency = market::build_currency_display(site);
    json::array rows;
    for (const auto& raw : *items) rows.push_back(log_row(raw, site, currency));
    const auto count = static_cast<std::int64_t>(rows.size());
    // Example: page 3 with 50 rows and a total of 180 gives 100 + 50 = 150 < 180, so there is
    // more. An empty page never reports more.
    const bool more = count > 0 && (page - 1) * kLogPageSize + count < total && page < kLastLogPage;
    json::object o;
    o["rows"] = std::move(rows);
    o["total"] = total;
    o["page"] = page;
    o["hasMore"] = more;
    o["cost"] = cost;
    return json::value(std::move(o));
}

// Arguments are decoded before the blocking task starts, so a malformed query is refused without
// any work. The decoded query is moved into the task.
net::awaitable<CommandResult> usage_logs(const CommandContext& ctx, const Args& args) {
    LogQuery query = decode_log_query(args);
    return blocking(ctx, [ctx, query = std::move(query)]() -> CommandResult {
        return usage_log_page(ctx.svc(), query);
    });
}

// Makes two quota requests over windows that both end now. If either fails, the whole summary
// fails.
CommandResult usage_summary(service::Service& svc, std::int64_t today_start) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    const std::int64_t now = svc.clock->now_millis() / 1000;
    // Only the window knows the user's midnight; a value outside the last two days is not trusted.
    const std::int64_t today =
        (today_start >= now - kPlausibleDaySpan && today_start <= now) ? today_start : now - kOneDay;
    // Example: with now = 1,000,000, a todayStart of 900,000 is kept. A todayStart of 700,000
    // falls back to 913,600.
    const auto site = service::load_site_status(svc);
    auto today_used = clear_session_if_unauthorized(svc, api::fetch_quota_used(svc, *session, "", "", today, now));
    if (!today_used) return fail(today_used.error());
    // The week starts six days before today's start. For example, today = 913,600 gives a week
    // start of 395,200.
    auto week_used = clear_session_if_unauthorized(
        svc, api::fetch_quota_used(svc, *session, "", "", today - kWeekBeforeToday, now));
    if (!week_used) return fail(week_used.error());
    json::object o;
    o["today"] = service::format_quota(site, *today_used).text;
    o["week"] = service::format_quota(site, *week_used).text;
    return json::value(std::move(o));
}

// todayStart is decoded before the task starts, so a bad value is refused at once.
net::awaitable<CommandResult> usage(const CommandContext& ctx, const Args& args) {
    std::int64_t today_start = args.integer("todayStart");
    return blocking(ctx, [ctx, today_start]() -> CommandResult { return usage_summary(ctx.svc(), today_start); });
}

}  // namespace

// Assigning by name replaces any body already registered under that name.
void register_usage_commands(CommandTable& table) {
    table["usage_logs"] = usage_logs;
    table["usage"] = usage;
}

}  // namespace vorn::app
