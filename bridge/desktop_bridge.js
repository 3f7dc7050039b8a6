// Page bridge of the desktop shell. Injected into the top frame of every
// document at document start, after a head that sets __LU_PANEL_URL (and, in
// the main window, __LU_BOOT_LANG). Two independent parts follow, each with
// its own closure: the speech bridge, then the launcher scope guard.

// Speech bridge: serves the panel's "lumra.tts.*" messages with the shell's
// native speech commands, so the page needs no change to speak natively.
(function () {
  "use strict";

  if (window.__LUMRA_DESKTOP_BRIDGE_INSTALLED__) {
    return;
  }
  window.__LUMRA_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__LUMRA_DESKTOP__ = true;

  // The build writes its platform domain (a JSON string) over this token.
  const PLATFORM_DOMAIN = "__LUMRA_PLATFORM_DOMAIN__";
  const MAX_TEXT = 400;
  const DEFAULT_LANG = "fa-IR";
  const DEFAULT_RATE = 1.0;
  const MESSAGE_PREFIX = "lumra.tts.";

  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  // Security: only the page itself, the platform's hosts and local hosts may
  // drive speech. The origin is the one the browser gives the event, which
  // the sending frame cannot forge.
  function isTrustedOrigin(origin) {
    if (origin === location.origin) {
      return true;
    }
    let host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    if (host === "localhost" || host === "127.0.0.1") {
      return true;
    }
    // An empty domain would make every host ending in "." trusted.
    return PLATFORM_DOMAIN !== "" && (host === PLATFORM_DOMAIN || host.endsWith("." + PLATFORM_DOMAIN));
  }

  // The page API is looked up per call: the shell's own scripts may be
  // injected after this one.
  function invoke(command, args) {
    try {
      const shell = window.__LUMRA_SHELL__;
      const core = shell && shell.core;
      if (!core || typeof core.invoke !== "function") {
        return undefined;
      }
      return core.invoke(command, args);
    } catch (e) {
      return undefined;
    }
  }

  function isThenable(value) {
    return value !== null && (typeof value === "object" || typeof value === "function") &&
        typeof value.then === "function";
  }

  // A call whose outcome nobody reads; keeps a rejection from surfacing as
  // an unhandled one in the page.
  function invokeAndForget(command, args) {
    const pending = invoke(command, args);
    if (isThenable(pending)) {
      Promise.resolve(pending).catch(function () {});
    }
  }

  // Asks the shell once per document. Requests made while the first probe is
  // outstanding see the current value, which is still false.
  function probeNativeTts() {
    if (nativeTtsProbed) {
      return Promise.resolve(nativeTtsAvailable);
    }
    nativeTtsProbed = true;
    const pending = invoke("tts_available", {});
    if (!isThenable(pending)) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(pending).then(
        function (reply) {
          nativeTtsAvailable = !!reply;
          return nativeTtsAvailable;
        },
        function () {
          nativeTtsAvailable = false;
          return false;
        });
  }

  function speak(data) {
    const text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (text === "") {
      return;
    }
    const lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : DEFAULT_RATE;
    probeNativeTts().then(function (available) {
      if (available) {
        invokeAndForget("tts_speak", {text: text, lang: lang, rate: rate});
      }
    });
  }

  function stop() {
    if (nativeTtsAvailable) {
      invokeAndForget("tts_stop", {});
    }
  }

  function ping(event) {
    const source = event.source || window;
    const targetOrigin = event.origin === "null" ? "*" : event.origin;
    probeNativeTts().then(function (available) {
      if (!available) {
        return;
      }
      try {
        source.postMessage({type: "lumra.tts.pong"}, targetOrigin);
      } catch (e) {
        // The frame may be gone or the target origin unusable: no answer.
      }
    });
  }

  window.addEventListener("message", function (event) {
    const data = event.data;
    if (!data || typeof data.type !== "string" || !data.type.startsWith(MESSAGE_PREFIX)) {
      return;
    }
    if (!isTrustedOrigin(event.origin)) {
      return;
    }
    switch (data.type) {
      case "lumra.tts.speak":
        speak(data);
        break;
      case "lumra.tts.stop":
        stop();
        break;
      case "lumra.tts.ping":
        ping(event);
        break;
      default:
        // The pong (our own answer may come back here) and unknown types.
        break;
    }
  });
})();

// Launcher scope guard: the root of the platform's host is the launcher of
// every panel; a window of this shell belongs to one panel, so a launcher
// page (or a page a launcher page led to) is sent back to the start address,
// a bounded number of times in a row.
(function () {
  "use strict";

  if (window.__LU_SCOPE_GUARD__) {
    return;
  }
  window.__LU_SCOPE_GUARD__ = true;

  // Query names of sign-in and hand-off routes, which are never redirected.
  const KEEP_PARAMS = ["auth", "next", "redirect", "share", "lumra_sso", "signin", "login", "ticket"];
  const LAUNCHER_ENTRY_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  const BROWSER_PANEL_PATH = "/app/browser";
  const BOUNCE_WINDOW_MS = 15000;
  const STORAGE_BOUNCE_LIMIT = 3;
  const ADDRESS_BOUNCE_LIMIT = 2;
  const BOUNCE_KEY = "lumra.scope.bounce";
  const ADDRESS_COUNTER = "lub";

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
  }

  // Scheme, host and port, compared directly: URL.origin is "null" for every
  // opaque origin and would make unrelated addresses look alike.
  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.host === b.host;
  }

  function parseUrl(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  // Where the window must go back to for `here`, or "" to leave it.
  function scopeTarget(start, here, referrer) {
    const startUrl = parseUrl(start);
    const hereUrl = parseUrl(here);
    if (!startUrl || !hereUrl || !sameOrigin(startUrl, hereUrl)) {
      return "";
    }
    const panel = /^\/app\/([^/]+)/.exec(startUrl.pathname);
    if (!panel) {
      return "";
    }
    const own = "/app/" + panel[1];
    if (own === BROWSER_PANEL_PATH) {
      return "";
    }
    const path = hereUrl.pathname;
    if (path === own || path.startsWith(own + "/")) {
      return "";
    }
    for (const name of KEEP_PARAMS) {
      if (hereUrl.searchParams.has(name)) {
        return "";
      }
    }
    if (isLauncherEntry(path)) {
      return startUrl.href;
    }
    if (referrer) {
      const referrerUrl = parseUrl(referrer);
      if (referrerUrl && sameOrigin(referrerUrl, startUrl) && isLauncherEntry(referrerUrl.pathname)) {
        return startUrl.href;
      }
    }
    return "";
  }

  window.__luScopeTarget = scopeTarget;

  // Without session storage the count travels in the address itself.
  function bounceByAddress(here, target) {
    try {
      const carried = /[?&]lub=([0-9]+)/.exec(here);
      const seen = carried ? parseInt(carried[1], 10) : 0;
      if (seen >= ADDRESS_BOUNCE_LIMIT) {
        return;
      }
      const next = new URL(target);
      next.searchParams.set(ADDRESS_COUNTER, String(seen + 1));
      location.replace(next.href);
    } catch (e) {
      // Leave the page where it is.
    }
  }

  function guard() {
    if (window.top !== window) {
      return;
    }
    const start = window.__LU_PANEL_URL;
    if (typeof start !== "string" || start === "") {
      return;
    }
    const here = location.href;
    let referrer = "";
    try {
      referrer = String(document.referrer || "");
    } catch (e) {
      referrer = "";
    }
    const target = scopeTarget(start, here, referrer);
    if (target === "") {
      return;
    }

    // The count keeps a launcher that keeps sending us back from looping.
    try {
      const now = Date.now();
      let n = 0;
      const stored = window.sessionStorage.getItem(BOUNCE_KEY);
      if (stored) {
        const record = JSON.parse(stored);
        if (record !== null && typeof record === "object" && typeof record.t === "number" &&
            now - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") {
          n = record.n | 0;
        }
      }
      if (n >= STORAGE_BOUNCE_LIMIT) {
        return;
      }
      window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({n: n + 1, t: now}));
    } catch (e) {
      bounceByAddress(here, target);
      return;
    }
    location.replace(target);
  }

  try {
    guard();
  } catch (e) {
    // The document loads as if the guard did not exist.
  }
})();