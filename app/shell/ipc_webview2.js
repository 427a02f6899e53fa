// The Windows window's transport (WebView2), placed into ipc_core.js: messages
// go out through window.chrome.webview.postMessage as JSON text; the window's
// replies and events come back as "message" events whose data is parsed JSON:
//   {"kind":"reply","doc":D,"id":N,"reply":<envelope>} or {..,"failure":<text>}
//   {"kind":"event","event":E,"payload":<json>}
// Every message carries this document's own random `doc`, which the window
// echoes in its replies: call ids start at 1 in every document, so after a
// reload a reply meant for the earlier document must not settle a new call.
(({ token, dispatch }) => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function" || typeof webview.addEventListener !== "function") return null;
  const bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const postMessage = webview.postMessage;
  const post = (message) => postMessage.call(webview, JSON.stringify(Object.assign({ token, doc }, message)));

  // Calls waiting for their reply, by id.
  const pending = new Map();
  let lastId = 0;

  webview.addEventListener("message", (event) => {
    const message = event.data;
    if (message === null || typeof message !== "object") return;
    if (message.kind === "reply") {
      // A reply without `doc` is taken (a window that does not echo it yet); one
      // that names another document is not ours.
      if (message.doc !== undefined && message.doc !== doc) return;
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      // A failure is the channel's own refusal (wrong token, unknown kind), in plain text.
      if (message.failure !== undefined && message.failure !== null) call.reject(String(message.failure));
      else call.resolve(message.reply);
    } else if (message.kind === "event" && typeof message.event === "string") {
      dispatch(message.event, message.payload);
    }
  });

  return {
    call: (message) => new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      try {
        post(Object.assign({ kind: message.kind, id }, message));
      } catch (error) {
        pending.delete(id);
        reject(String((error && error.message) || error));
      }
    }),
    send: (message) => {
      try { post(message); } catch (error) { /* nothing waits for it */ }
    },
  };
})
