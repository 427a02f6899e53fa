// The model status page: the maker's status feed, kept in memory for ten
// minutes, asked at most every 30 seconds, and kept as the answer while the
// feed cannot be read.
#include "command_support.hpp"

#include "util/utf8.hpp"
#include "vorn_api/json_url.hpp"
#include "vorn_api/status_feed.hpp"

namespace vorn::app {

namespace {

constexpr std::int64_t kFreshMillis = 600'000;
constexpr std::int64_t kRetryMillis = 30'000;

// cached answers with the stored report, read fetches the feed, and throttled fails because there
// is no report to show.
enum class Decision { cached, read, throttled };

// Which of the three answers a call gets, given what the cache holds.
Decision decide(const service::ServiceState& state, std::int64_t now_steady, bool force) {
    // A read counts as recent when it was attempted within the last 30 seconds, whether or not it
    // succeeded.
    const bool recent = state.status_attempt_at && now_steady - *state.status_attempt_at < kRetryMillis;
    if (state.service_status) {
        const bool fresh = now_steady - state.service_status->fetched_steady < kFreshMillis;
        if (fresh && !force) return Decision::cached;
        // A stale or forced request reads only if no attempt was recent; for example, a report
        // 700,000 ms old with the last attempt 10,000 ms ago still gets the cached report, so
        // force cannot skip the 30-second gap.
        return recent ? Decision::cached : Decision::read;
    }
    // Without a stored report, force reads even right after an attempt.
    if (force || !recent) return Decision::read;
    return Decision::throttled;
}

Result<json::value> read_status_feed(service::Service& svc, const std::string& url) {
    auto body = api::fetch_json_url(svc, url);
    if (!body) return fail(body.error());
    // fetchedAt is the wall-clock time after the body has arrived.
    const std::int64_t fetched_at = svc.clock->now_millis();
    auto parsed = json::parse(*body);
    // A body that is not a JSON object is treated as a server error.
    if (!parsed || !parsed.parsed->is_object()) return fail("server", "状态页返回的数据格式和预期不一致。");
    return api::status_report_to_json(api::build_status_report(*parsed.parsed, fetched_at));
}

CommandResult service_status_report(service::Service& svc, bool force) {
    if (!svc.status_url || utf8::is_blank(*svc.status_url)) return fail("unsupported", "这个版本没有接入服务状态。");
    {
        auto lock = svc.lock_state();
        // The decision is made under the lock, against the steady clock.
        switch (decide(svc.state, svc.clock->steady_millis(), force)) {
        case Decision::cached: return svc.state.service_status->value;
        case Decision::throttled: return fail("network", "服务状态暂时读不到，稍后会自动重试。");
        case Decision::read: break;
        }
    }
    // The attempt time is recorded before reading, so a failed read still holds off unforced reads
    // without a report for 30 seconds.
    const std::int64_t attempt = svc.clock->steady_millis();
    {
        auto lock = svc.lock_state();
        svc.state.status_attempt_at = attempt;
    }
    auto report = read_status_feed(svc, *svc.status_url);
    auto lock = svc.lock_state();
    if (report) {
        svc.state.service_status =
            service::CachedJson{*report, report->at("fetchedAt").as_int64(), svc.clock->steady_millis()};
        return std::move(*report);
    }
    // The last good report beats an error.
    if (svc.state.service_status) return svc.state.service_status->value;
    return fail(report.error());
}

net::awaitable<CommandResult> service_status(const CommandContext& ctx, const Args& args) {
    bool force = args.boolean("force");
    return blocking(ctx, [ctx, force]() -> CommandResult { return service_status_report(ctx.svc(), force); });
}

}  // namespace

void register_status_commands(CommandTable& table) { table["service_status"] = service_status; }

}  // namespace vorn::app
