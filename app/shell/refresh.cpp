#include "shell/refresh.hpp"

#include "vorn_api/account.hpp"
#include "snapshot/snapshot.hpp"

#include <boost/asio/steady_timer.hpp>

namespace vorn::shell {

bool refresh_pass(Shell& shell, service::Service& service) {
    if (!service::status_snapshot(service).logged_in) return false;
    service::StateSnapshot after = service::sync_account(service, false);
    shell.emit("state-changed", service::state_snapshot_json(after));
    return true;
}

runtime::net::awaitable<void> refresh_loop(Shell& shell, std::shared_ptr<service::Service> service,
                                           std::chrono::milliseconds period) {
    runtime::net::steady_timer timer(co_await runtime::net::this_coro::executor);
    for (;;) {
        // The wait starts after the previous pass, so passes drift by the sync's length.
        timer.expires_after(period);
        co_await timer.async_wait(runtime::net::use_awaitable);
        // The sync blocks on HTTP: keep it off the runtime's workers.
        co_await runtime::shared().run_blocking([&shell, service] { return refresh_pass(shell, *service); });
    }
}

}  // namespace vorn::shell
