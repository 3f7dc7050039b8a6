// Test side of the bridge tests: a fake shell page API that records every
// command it is asked for, and helpers the test drives through script calls.
window.harness = (function () {
  "use strict";
  const h = {calls: [], pongTargets: [], pongs: [], reports: [], unhandled: []};

  // options.available: "yes", "truthy", "no", "reject", "throw", "plain"
  // (a bare true instead of a promise) or "slow" (true after 100 ms);
  // options.commandsFail: tts_speak and tts_stop reject as without a backend.
  h.useShell = function (options) {
    window.__LUMRA_SHELL__ = {
      core: {
        invoke: function (command, args) {
          h.calls.push({command: command, args: args});
          if (command !== "tts_available") {
            return options.commandsFail ? Promise.reject("no tts backend") : Promise.resolve(null);
          }
          switch (options.available) {
            case "yes": return Promise.resolve(true);
            case "truthy": return Promise.resolve("yes");
            case "no": return Promise.resolve(false);
            case "reject": return Promise.reject("not allowed");
            case "throw": throw new Error("refused at once");
            case "plain": return true;
            case "slow": return new Promise(function (resolve) { setTimeout(resolve, 100, true); });
          }
          return Promise.resolve(false);
        },
      },
    };
  };

  h.commands = function (name) {
    return h.calls.filter(function (c) { return c.command === name; });
  };

  // Several messages posted in the same turn.
  h.post = function (messages) {
    for (const m of messages) window.postMessage(m, "*");
  };

  // A message event with an origin of the test's choosing, delivered at once.
  h.dispatch = function (data, origin) {
    window.dispatchEvent(new MessageEvent("message", {data: data, origin: origin, source: window}));
  };

  // Polls until pred() holds or `ms` have passed; resolves with pred().
  h.until = async function (pred, ms) {
    const deadline = Date.now() + (ms || 5000);
    while (!pred() && Date.now() < deadline) await h.settle(20);
    return pred();
  };

  h.settle = function (ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms === undefined ? 200 : ms); });
  };

  h.addFrame = function (src) {
    const frame = document.createElement("iframe");
    frame.src = src;
    document.body.appendChild(frame);
    return frame;
  };

  // The bridge answers through the source's postMessage; for pings of this
  // window that is this function, so the target origin can be seen.
  const realPostMessage = window.postMessage.bind(window);
  window.postMessage = function (message, targetOrigin, transfer) {
    if (message && message.type === "lumra.tts.pong") h.pongTargets.push(targetOrigin);
    return realPostMessage(message, targetOrigin, transfer);
  };

  addEventListener("message", function (event) {
    const data = event.data;
    if (data && data.type === "lumra.tts.pong") h.pongs.push(event.origin);
    if (data && data.report) h.reports.push(Object.assign({frameOrigin: event.origin}, data));
  });
  addEventListener("unhandledrejection", function (event) {
    h.unhandled.push(String(event.reason));
  });
  return h;
})();
