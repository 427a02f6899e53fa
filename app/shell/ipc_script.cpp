#include "shell/ipc_script.hpp"

#include "shell/ipc_webview2_js.hpp"
#include "util/json.hpp"

namespace vorn::shell {

namespace {

// The token's place in ipc_webview2.js, quotes included.
constexpr std::string_view kTokenPlaceholder = "\"__VORN_IPC_TOKEN__\"";

}  // namespace

std::string script_string(std::string_view text) {
    // JSON quoting keeps the text one string; escaping the markup characters
    // as well keeps a "</script>" in it from ending a script element, and the
    // two line separators are escaped for older parsers that end a line there.
    const std::string quoted = json::quoted(text);
    const std::string_view view = quoted;
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
        switch (view[i]) {
        case '<': out += "\\u003c"; continue;
        case '>': out += "\\u003e"; continue;
        case '&': out += "\\u0026"; continue;
        default: break;
        }
        if (view.substr(i).starts_with("\xE2\x80\xA8")) {
            out += "\\u2028";
            i += 2;
        } else if (view.substr(i).starts_with("\xE2\x80\xA9")) {
            out += "\\u2029";
            i += 2;
        } else {
            out += view[i];
        }
    }
    return out;
}

std::string ipc_init_script(std::string_view token) {
    std::string script = R"JS((() => {
  "use strict";
  const token = )JS";
    script += script_string(token);
    script += R"JS(;
  if (location.protocol !== "vorn:" || location.host !== "app") return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vornIpc;
  if (!channel) return;
  const post = (message) => channel.postMessage(JSON.stringify(Object.assign({ token }, message)));
  const listeners = new Map();
  const ipc = Object.freeze({
    invoke(command, args) {
      return post({ kind: "invoke", command: String(command), args: args === undefined ? {} : args }).then(
        (text) => {
          const reply = JSON.parse(text);
          if (reply.ok) return reply.value;
          if (typeof reply.rejected === "string") throw reply.rejected;
          throw reply.error;
        },
        (error) => { throw String((error && error.message) || error); });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
    },
  });
  Object.defineProperty(window, "__VORN_IPC__", { value: ipc, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, "__VORN_IPC_DISPATCH__", {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
    },
    enumerable: false, writable: false, configurable: false,
  });
  // Drag regions: a primary-button press on an element marked data-drag-region
  // (and not on a control inside it) moves the window.
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (event.target.closest("button, a, input, select, textarea, [role=button], [data-no-drag]")) return;
    if (!event.target.closest("[data-drag-region]")) return;
    event.preventDefault();
    post({ kind: "drag" }).catch(() => {});
  }, true);
})();)JS";
    return script;
}

std::string ipc_init_script_webview2(std::string_view token) {
    std::string script(kIpcWebView2Script);
    // The build refuses a file without the placeholder (EmbedText's REQUIRE).
    if (auto at = script.find(kTokenPlaceholder); at != std::string::npos) {
        script.replace(at, kTokenPlaceholder.size(), script_string(token));
    }
    return script;
}

std::string ipc_event_script(std::string_view event, std::string_view payload_json) {
    std::string script = "(() => { if (location.protocol === \"vorn:\" && location.host === \"app\" && "
                         "window.__VORN_IPC_DISPATCH__) window.__VORN_IPC_DISPATCH__(";
    script += json::quoted(event);
    script += ", ";
    script += payload_json;
    script += "); })();";
    return script;
}

}  // namespace vorn::shell
