#pragma once
// The script the window injects into its own pages before any page script:
// `window.__VORN_IPC__` with invoke and listen, the way events come in, and the
// drag regions. One core (ipc_core.js) with a transport part per window:
// WebKitGTK's message handler (ipc_webkit.js) or WebView2's (ipc_webview2.js).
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

// The Windows window's form: the same invoke and listen over
// `window.chrome.webview`, in the application's page only. D is a random text
// made once per document. Page to host, JSON text:
//   {"token":T,"doc":D,"kind":"invoke","id":N,"command":C,"args":{..}}  and  {"token":T,"doc":D,"kind":"drag"}
// host to page, JSON:
//   {"kind":"reply","doc":D,"id":N,"reply":<the dispatcher's envelope>}  or  {..,"failure":<text>}
//   {"kind":"event","event":E,"payload":<json>}
// A reply whose "doc" is another document's is dropped; one without "doc" is taken.
std::string ipc_init_script_webview2(std::string_view token);

// `text` as a script string literal that stays one literal wherever the script
// ends up, even inside an HTML script element.
std::string script_string(std::string_view text);

// A script that hands an event to the page, run only in the application's pages.
std::string ipc_event_script(std::string_view event, std::string_view payload_json);

// The script files as compiled in (cmake/EmbedText.cmake), placeholders still in them.
namespace ipc_parts {
extern const std::string_view kCore;
extern const std::string_view kWebKit;
extern const std::string_view kWebView2;
}  // namespace ipc_parts

}  // namespace vorn::shell
