// The Linux window's transport (WebKitGTK), placed into ipc_core.js: a message
// handler whose postMessage answers with a promise of the reply's JSON text, and
// events that the window hands in by calling the entry point set up here
// (ipc_event_script).
(({ token, dispatch }) => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vornIpc;
  if (!channel) return null;
  // WebKit reorders the keys of a posted object: post JSON text.
  const post = (message) => channel.postMessage(JSON.stringify(Object.assign({ token }, message)));
  Object.defineProperty(window, "__VORN_IPC_DISPATCH__", {
    value: dispatch, enumerable: false, writable: false, configurable: false,
  });
  return {
    call: (message) => post(message).then(
      (text) => JSON.parse(text),
      (error) => { throw String((error && error.message) || error); }),
    send: (message) => { post(message).catch(() => {}); },
  };
})
