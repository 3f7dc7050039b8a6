// Speech through the bridge's messages and through the commands directly.
(async () => {
  const f = window.features;
  const out = { globals: f.globals() };
  if (location.search.includes("frame=")) {
    // A child frame asks its parent; the pong comes back to the child.
    const got = f.pong(window, 3000);
    parent.postMessage({ type: "lumra.tts.ping" }, "*");
    return f.report({ frame: location.host, pong: await got });
  }
  let got = f.pong(window, 3000);
  window.postMessage({ type: "lumra.tts.ping" }, "*");
  out.pong = await got;
  window.postMessage({ type: "lumra.tts.speak", text: "-r 100 salaam", lang: "fa-IR", rate: 1.5 }, "*");
  await f.sleep(300);
  window.postMessage({ type: "lumra.tts.stop" }, "*");
  await f.sleep(300);
  out.available = await f.invoke("tts_available", {});
  out.speak = await f.invoke("tts_speak", { text: "direct", lang: "en_US" });
  out.stop = await f.invoke("tts_stop", {});
  out.empty = await f.invoke("tts_speak", {});
  for (const host of [location.host, "foreign.test"]) {
    const frame = document.createElement("iframe");
    frame.src = "https://" + host + "/app/thoughtloft?frame=" + host;
    document.body.appendChild(frame);
  }
  await f.report(out);
})();
