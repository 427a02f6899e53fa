// The Windows window's start-up script (WebView2), run before any page script
// in every document the control loads. Compiled into the program, where the
// quoted placeholder below is replaced by the window's token as a string; the
// front end's browser test loads this very file the same way.
//
// In the application's own page it installs `window.__VORN_IPC__` (invoke and
// listen, as the Linux window's script does), routes the host's messages to
// the calls waiting for them and to the event listeners, and turns a press on
// a drag region into a window drag. Anywhere else it does nothing: a foreign
// page never learns the token and finds no channel.
(() => {
  "use strict";
  const token = "__VORN_IPC_TOKEN__";
  if (location.origin !== "https://vorn.invalid") return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function" || typeof webview.addEventListener !== "function") return;
  const postMessage = webview.postMessage;
  const post = (message) => postMessage.call(webview, JSON.stringify(Object.assign({ token }, message)));

  // Calls waiting for their reply, by id.
  const pending = new Map();
  let lastId = 0;
  const listeners = new Map();

  const settle = (call, message) => {
    // A failure is the channel's own refusal (wrong token, unknown kind), in plain text.
    if (message.failure !== undefined && message.failure !== null) {
      call.reject(String(message.failure));
      return;
    }
    // Otherwise the command's envelope exactly as the dispatcher made it.
    const reply = message.reply !== null && typeof message.reply === "object" ? message.reply : {};
    if (reply.ok) call.resolve(reply.value);
    else if (typeof reply.rejected === "string") call.reject(reply.rejected);
    else call.reject(reply.error);
  };

  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };

  // The host posts JSON, so `data` arrives parsed; anything else is not ours.
  webview.addEventListener("message", (event) => {
    const message = event.data;
    if (message === null || typeof message !== "object") return;
    if (message.kind === "reply") {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      settle(call, message);
    } else if (message.kind === "event" && typeof message.event === "string") {
      dispatch(message.event, message.payload);
    }
  });

  const ipc = Object.freeze({
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = ++lastId;
        pending.set(id, { resolve, reject });
        try {
          post({ kind: "invoke", id, command: String(command), args: args === undefined ? {} : args });
        } catch (error) {
          pending.delete(id);
          reject(String((error && error.message) || error));
        }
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
    try { post({ kind: "drag" }); } catch (error) { /* the window just does not move */ }
  }, true);
})();
