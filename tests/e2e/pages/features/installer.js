// The installer hand-over: begin, pieces with progress events, checks, install.
(async () => {
  const f = window.features;
  const out = { progress: [] };
  await window.__LUMRA_SHELL__.event.listen("lumra://update-progress", (e) => out.progress.push(e.payload));
  const script = new URLSearchParams(location.search).get("script");
  const bytes = new TextEncoder().encode(script);
  const base64 = btoa(String.fromCharCode(...bytes));
  const piece = Math.ceil(base64.length / 12) * 4;
  out.badName = await f.invoke("lumra_update_begin", { filename: "..." });
  out.badKind = await f.invoke("lumra_update_begin", { filename: "notes.txt" });
  out.noDownload = await f.invoke("lumra_update_install", {});
  out.begin = await f.invoke("lumra_update_begin", { filename: "../Lumra Setup.AppImage", total: bytes.length });
  out.chunks = [];
  for (let at = 0; at < base64.length; at += piece) {
    out.chunks.push(await f.invoke("lumra_update_chunk", { data: base64.slice(at, at + piece) }));
    if (at === 0) out.early = await f.invoke("lumra_update_install", {});
  }
  out.badBase64 = await f.invoke("lumra_update_chunk", { data: "QQ-" });
  await f.sleep(200);
  out.install = await f.invoke("lumra_update_install", {});
  await f.report(out);
})();
