/*
 * Serves the service's public settings from a cache kept in the shared service state, which is
 * only touched while holding the state lock. The lock is not held during the network fetch.
 * get_site_status returns a fresh cached copy unless forced; otherwise it fetches, times the fetch
 * on the steady clock and records the outcome. Recording updates both the cache and the connection
 * line. load_site_status falls back to any cached copy, then to defaults.
 */
#include "vorn_api/site_status.hpp"

#include "service/service.hpp"
#include "vorn_api/record_fields.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

#include <algorithm>

namespace vorn::service {
namespace {

constexpr std::string_view kSlowLine = "线路较慢";

std::int64_t steady_now(const Service& service) { return service.clock->steady_millis(); }

void record_outcome(Service& service, const Result<SiteStatus>& outcome, std::int64_t elapsed_ms) {
    auto lock = service.lock_state();
    SiteStatusCache& cache = service.state.site_status;
    if (outcome) {
        cache.line.ok = true;
        cache.line.latency_ms = static_cast<std::uint64_t>(elapsed_ms);
        cache.line.message.reset();
        // A success slower than kSlowLineMillis still counts as ok, but it carries the slow-line
        // note.
        if (elapsed_ms > kSlowLineMillis) cache.line.message = std::string(kSlowLine);
        cache.status = *outcome;
        // Taken now, after the fetch: the copy is as old as its arrival.
        cache.stored_at_steady_ms = steady_now(service);
        return;
    }
    const AppError& e = outcome.error();
    // Only "server" and "network" failures mark the line down. Other codes leave the line as it
    // was, and no failure clears the cached status.
    if (e.code == "server" || e.code == "network") {
        cache.line.ok = false;
        cache.line.latency_ms.reset();
        cache.line.message = e.message;
    }
}

}  // namespace

Result<SiteStatus> fetch_site_status(Service& service) {
    auto reply = api::send_api_request(*service.api_client, api::build_request(service, "GET", "/api/status"));
    if (!reply) return fail(std::move(reply).error());
    auto status = decode_site_status(reply->data);
    if (!status) return fail("server", api::kUnexpectedData);
    return std::move(*status);
}

Result<SiteStatus> get_site_status(Service& service, bool force) {
    if (!force) {
        auto lock = service.lock_state();
        const SiteStatusCache& cache = service.state.site_status;
        if (cache.status) {
            // Age is counted in whole seconds and clamped at zero if the stored time is later than
            // now. For example, a copy 1999 ms old counts as 1 second.
            const std::int64_t age_seconds = std::max<std::int64_t>(0, steady_now(service) - cache.stored_at_steady_ms) / 1000;
            if (age_seconds < kSiteStatusFreshSeconds) return *cache.status;
        }
    }
    const std::int64_t started = steady_now(service);
    Result<SiteStatus> outcome = fetch_site_status(service);
    const std::int64_t elapsed = std::max<std::int64_t>(0, steady_now(service) - started);
    record_outcome(service, outcome, elapsed);
    return outcome;
}

SiteStatus load_site_status(Service& service) {
    auto fetched = get_site_status(service, false);
    if (fetched) return std::move(*fetched);
    // The lock is taken again here because get_site_status has already released it. A cached copy
    // of any age is returned before the defaults.
    auto lock = service.lock_state();
    if (service.state.site_status.status) return *service.state.site_status.status;
    return SiteStatus{};
}

}  // namespace vorn::service
