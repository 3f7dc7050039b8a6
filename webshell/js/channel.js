// The shell's command channel, injected into the top frame of every page at
// document start, before the page API and the page's own scripts.
//
// It carries the per-run invoke key: a cross-origin child frame cannot read
// this top-level global, so only the top page can hand the key back with a
// command. The key must never be shown or logged.
(function () {
  "use strict";
  var key = __LUMRA_INVOKE_KEY__;

  // The command transport is not wired up yet: every call is refused.
  function invoke(cmd, payload, options) {
    return Promise.reject("command channel not available");
  }

  Object.defineProperty(window, "__LUMRA_IPC__", {
    value: Object.freeze({ os: "linux", key: key, invoke: invoke }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
