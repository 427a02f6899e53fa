#pragma once
// The background refresh: every 60 seconds, while a user is logged in, the
// account is synced with the web service and the window gets the new state.
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vorn::shell {

inline constexpr std::chrono::seconds kRefreshPeriod{60};

// The period with the test hooks on: `VORN_TEST_REFRESH_MS` milliseconds when
// that is a whole number from 1 to 3,600,000; otherwise (and unset) the usual one.
std::chrono::milliseconds test_refresh_period(const std::optional<std::string>& milliseconds);

// One pass: nothing while logged out; otherwise sync (site status only when
// its cache is old) and send "state-changed", whatever the sync's outcome.
// Returns whether an event was sent.
bool refresh_pass(Shell& shell, service::Service& service);

// Waits a period, runs a pass, and again, until the runtime stops; tells the
// shell after each pass.
runtime::net::awaitable<void> refresh_loop(Shell& shell, std::shared_ptr<service::Service> service,
                                           std::chrono::milliseconds period = kRefreshPeriod);

}  // namespace vorn::shell
