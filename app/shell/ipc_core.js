// The window's start-up script, run before any page script in every document
// the window loads. Compiled into the program, where the quoted placeholders
// below become the window's token and the application's origin as strings, and
// the transport placeholder becomes the window's own transport part:
// ipc_webkit.js (Linux) or ipc_webview2.js (Windows). The front end's browser
// test puts the Windows form together from these very files the same way.
//
// In the application's own page it installs `window.__VORN_IPC__` (invoke and
// listen) and turns a press on a drag region into a window drag. Anywhere else
// it does nothing: a foreign page never learns the token and finds no channel.
(() => {
  "use strict";
  const token = "__VORN_IPC_TOKEN__";
  const appOrigin = "__VORN_APP_ORIGIN__";
  // protocol and host rather than location.origin: a scheme of our own has an
  // opaque origin ("null") in some engines.
  if (`${location.protocol}//${location.host}` !== appOrigin) return;

  const listeners = new Map();
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };

  // The transport carries messages to the window and its events to dispatch:
  // call(message) settles with the command's envelope or rejects with the
  // channel's refusal as text; send(message) expects no answer. It is null when
  // the window's channel is not there.
  const transport = (__VORN_IPC_TRANSPORT__)({ token, dispatch });
  if (!transport) return;

  const ipc = Object.freeze({
    invoke(command, args) {
      const message = { kind: "invoke", command: String(command), args: args === undefined ? {} : args };
      return transport.call(message).then((reply) => {
        // The command's envelope exactly as the dispatcher made it.
        const envelope = reply !== null && typeof reply === "object" ? reply : {};
        if (envelope.ok) return envelope.value;
        if (typeof envelope.rejected === "string") throw envelope.rejected;
        throw envelope.error;
      });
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

  // Drag regions: a primary-button press on an element marked data-drag-region
  // (and not on a control inside it) moves the window.
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (event.target.closest("button, a, input, select, textarea, [role=button], [data-no-drag]")) return;
    if (!event.target.closest("[data-drag-region]")) return;
    event.preventDefault();
    transport.send({ kind: "drag" });
  }, true);
})();
