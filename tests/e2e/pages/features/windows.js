// Extra windows: opened by label, their own globals, and the gate's refusal
// of the default label's windows.
(async () => {
  const f = window.features;
  const label = new URLSearchParams(location.search).get("as");
  if (label) {
    // A page in an extra window reports what it sees and what it may call.
    const out = { as: label, globals: f.globals(), available: await f.invoke("tts_available", {}),
                  ctl: await f.invoke("lumra_window_ctl", { op: "frameless" }) };
    if (label === "game") {
      // The default label's page tries every name the test lists.
      const names = await (await fetch("/e2e/refused.json")).json();
      out.refused = {};
      for (const name of names) out.refused[name] = await f.invoke(name, {});
    }
    return f.report(out);
  }
  const base = "https://" + location.host + "/app/thoughtloft";
  const out = {};
  out.battle = await f.invoke("lumra_open_window", { url: base + "?as=battle", label: "lumra-battle-7", width: 300, height: 200 });
  out.game = await f.invoke("lumra_open_window", { url: base + "?as=game" });
  out.again = await f.invoke("lumra_open_window", { url: base + "?as=again", label: "lumra-battle-7" });
  out.foreign = await f.invoke("lumra_open_window", { url: "https://foreign.test/" });
  out.bad = await f.invoke("lumra_open_window", { url: "/app/thoughtloft" });
  await f.report(out);
})();
