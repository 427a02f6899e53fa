#pragma once
// The script the window injects into its own pages before any page script:
// `window.__VORN_IPC__` with invoke and listen, the event entry point the
// native side calls, and the drag regions.
#include <string>
#include <string_view>

namespace vorn::shell {

// Name of the script message handler that carries commands.
inline constexpr std::string_view kIpcHandler = "vornIpc";
// Name of the handler that reports page events to tests (test hooks only).
inline constexpr std::string_view kTestHandler = "vornTest";

// `token` is a random secret known only to the injected script and the native
// side: a page of another origin (which never gets the script) cannot name it.
std::string ipc_init_script(std::string_view token);

// A script that hands an event to the page, run only in the application's pages.
std::string ipc_event_script(std::string_view event, std::string_view payload_json);

}  // namespace vorn::shell
