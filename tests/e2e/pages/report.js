// Shared by the end-to-end panel pages: collects what the page sees and
// POSTs it to the stand-in's "/__report".
window.__report_done = (async () => {
  const ipc = window.__LUMRA_IPC__;
  const report = {
    panelUrl: window.__LU_PANEL_URL === undefined ? null : window.__LU_PANEL_URL,
    hasBootLang: "__LU_BOOT_LANG" in window,
    bootLang: window.__LU_BOOT_LANG === undefined ? null : window.__LU_BOOT_LANG,
    desktop: window.__LUMRA_DESKTOP__ === true,
    bridge: window.__LUMRA_DESKTOP_BRIDGE_INSTALLED__ === true,
    scopeGuard: window.__LU_SCOPE_GUARD__ === true,
    ipcOs: ipc ? ipc.os : null,
    ipcKeyLength: ipc && typeof ipc.key === "string" ? ipc.key.length : 0,
    pageApi: typeof window.__LUMRA_SHELL__,
    href: location.href,
    host: location.host,
    title: document.title,
    width: window.innerWidth,
    height: window.innerHeight,
  };
  report.geolocation = await new Promise((resolve) => {
    if (!navigator.geolocation) return resolve("unsupported");
    navigator.geolocation.getCurrentPosition(
      () => resolve("position"),
      (e) => resolve(e.code === e.PERMISSION_DENIED ? "denied" : e.code === e.POSITION_UNAVAILABLE ? "unavailable" : "timeout"),
      { timeout: 8000 });
  });
  report.notification = typeof Notification === "undefined" ? "unsupported" : await Notification.requestPermission();
  report.media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia
    ? await navigator.mediaDevices.getUserMedia({ audio: true }).then(() => "stream", (e) => e.name)
    : "unsupported";
  await fetch("/__report", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(report),
  });
  return report;
})();
