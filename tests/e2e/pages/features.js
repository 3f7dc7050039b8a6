// Shared by the page-feature scenarios: the page's view of the native
// commands and of the speech bridge, reported to the stand-in's "/__report".
window.features = {
  invoke(command, args) {
    return window.__LUMRA_SHELL__.core.invoke(command, args).then(
      (value) => ({ ok: value === undefined ? null : value }),
      (error) => ({ err: String(error) }));
  },
  // Resolves with true when a pong reaches `target` within `ms`.
  pong(target, ms) {
    return new Promise((resolve) => {
      const onMessage = (e) => {
        if (e.data && e.data.type === "lumra.tts.pong") {
          target.removeEventListener("message", onMessage);
          resolve(true);
        }
      };
      target.addEventListener("message", onMessage);
      setTimeout(() => resolve(false), ms);
    });
  },
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  report(body) {
    return fetch("/__report", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  },
  globals() {
    return {
      href: location.href,
      panelUrl: window.__LU_PANEL_URL === undefined ? null : window.__LU_PANEL_URL,
      hasBootLang: "__LU_BOOT_LANG" in window,
      bridge: window.__LUMRA_DESKTOP_BRIDGE_INSTALLED__ === true,
      desktop: window.__LUMRA_DESKTOP__ === true,
      title: document.title,
    };
  },
};
