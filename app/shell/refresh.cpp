#include "shell/refresh.hpp"

#include "vorn_api/account.hpp"
#include "snapshot/snapshot.hpp"

#include <boost/asio/steady_timer.hpp>

#include <charconv>
#include <cstdint>

namespace vorn::shell {

bool refresh_pass(Shell& shell, service::Service& service) {
    if (!service::status_snapshot(service).logged_in) return false;
    service::sync_account(service, false);
    service::StateSnapshot after = service::status_snapshot(service);
    shell.emit("state-changed", service::state_snapshot_json(after));
    return true;
}

std::chrono::milliseconds test_refresh_period(const std::optional<std::string>& milliseconds) {
    if (!milliseconds) return kRefreshPeriod;
    std::int64_t value = 0;
    const char* end = milliseconds->data() + milliseconds->size();
    auto [at, error] = std::from_chars(milliseconds->data(), end, value);
    if (error != std::errc() || at != end || value < 1 || value > 3'600'000) return kRefreshPeriod;
    return std::chrono::milliseconds(value);
}

runtime::net::awaitable<void> refresh_loop(Shell& shell, std::shared_ptr<service::Service> service,
                                           std::chrono::milliseconds period) {
    runtime::net::steady_timer timer(co_await runtime::net::this_coro::executor);
    for (std::uint64_t number = 1;; ++number) {
        // The wait starts after the previous pass, so passes drift by the sync's length.
        timer.expires_after(period);
        co_await timer.async_wait(runtime::net::use_awaitable);
        // The sync blocks on HTTP: keep it off the runtime's workers. The job is
        // named: GCC 12 would destroy a lambda built inside the co_await twice,
        // dropping one reference to the service on every pass.
        auto pass = [&shell, service] { return refresh_pass(shell, *service); };
        bool sent = co_await runtime::shared().run_blocking(std::move(pass));
        shell.refresh_pass_done(number, sent);
    }
}

}  // namespace vorn::shell
