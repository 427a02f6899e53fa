#pragma once
// The script the window injects into its own pages before any page script:
// `window.__VORN_IPC__` with invoke and listen, the event entry point the
// native side calls, and the drag regions. The Linux window (WebKitGTK) and
// the Windows window (WebView2) each have their form of it.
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

// The Windows window's form (WebView2, script in ipc_webview2.js): the same
// invoke and listen over `window.chrome.webview`, in the page of
// https://vorn.invalid only. Page to host, JSON text:
//   {"token":T,"kind":"invoke","id":N,"command":C,"args":{..}}  and  {"token":T,"kind":"drag"}
// host to page, JSON:
//   {"kind":"reply","id":N,"reply":<the dispatcher's envelope>}  or  {"kind":"reply","id":N,"failure":<text>}
//   {"kind":"event","event":E,"payload":<json>}
std::string ipc_init_script_webview2(std::string_view token);

// `text` as a script string literal that stays one literal wherever the script
// ends up, even inside an HTML script element.
std::string script_string(std::string_view text);

// A script that hands an event to the page, run only in the application's pages.
std::string ipc_event_script(std::string_view event, std::string_view payload_json);

}  // namespace vorn::shell
