// The page's side of the window shell, run in the main frame before the page's own scripts.
//   window.__TAVU__.invoke(command, args)  -> Promise of the answer; rejected with the backend's error value
//   window.__TAVU__.listen(event, handler)  -> a function that removes the listener; handler({event, payload})
//   window.__TAVU__.convertFileSrc(path)    -> the asset URL that shows a local file
// Commands go out as script messages carrying this frame's token, which other frames never see.
(() => {
  "use strict";
  const token = "@TOKEN@";
  const channel = window.webkit.messageHandlers.tavu;
  const listeners = new Map();

  function invoke(command, args) {
    const message = { token, command: String(command), args: args === undefined ? {} : args };
    return channel.postMessage(message).then((reply) => {
      if (reply && reply.ok) return reply.value;
      throw reply ? reply.value : "no answer";
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { handler };
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  // Called by the shell with the payload as JSON text, so no payload is ever read as script.
  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event, payload });
      } catch (error) {
        console.error("[shell] listener of", event, "failed:", error);
      }
    }
  }

  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(String(path));
  }

  Object.defineProperty(window, "__TAVU__", {
    value: Object.freeze({ invoke, listen, convertFileSrc, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
