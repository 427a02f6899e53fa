#include "shell/ipc_script.hpp"

#include "util/json.hpp"

namespace vorn::shell {

std::string ipc_init_script(std::string_view token) {
    std::string script = R"JS((() => {
  "use strict";
  const token = )JS";
    script += json::quoted(token);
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
