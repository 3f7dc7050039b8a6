// The page API script in a real web view: loaded as the shell loads it (top
// frame, document start), driven through plain WebKitGTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "probe.hpp"

namespace {

using json = nlohmann::json;

// The page's own script runs after the page API (document start) and records what it found.
constexpr const char* test_page =
    "<!doctype html><html><head><script>window.__seenByPage = typeof window.__LUMRA_SHELL__;</script>"
    "</head><body></body></html>";

// A fake shell channel that records calls and answers from a table.
constexpr const char* fake_channel = R"JS(
  window.__calls = [];
  window.__replies = replies;
  window.__LUMRA_IPC__ = Object.freeze({
    os: "linux", key: "k",
    invoke(cmd, payload, options) {
      window.__calls.push({ cmd, payload });
      return Promise.resolve(cmd in window.__replies ? window.__replies[cmd] : null);
    },
  });
)JS";

// Loads the test page in a real view with the page API as its only user script. No shell channel
// exists at first; a test that needs one defines window.__LUMRA_IPC__ from its own script, which
// lets the tests choose when it appears.
class page_api_view : public ::testing::Test {
 protected:
  // gtk_init_check returns false when there is no display, whereas gtk_init would end the process,
  // so the suite can report the reason.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  void SetUp() override {
    auto ctx = config::build_app_context(config::stub_asset_table());
    ASSERT_TRUE(ctx.page_api_scripts);
    const std::string script(ctx.page_api_scripts->scripts.at(0));

    // g_autoptr drops the local references when SetUp ends. The view holds its own reference to
    // the manager, and the manager to the script.
    g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
    // The two null lists mean no address filter, so the script runs for whatever address the page
    // is given.
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Has to be added before the load: a document-start script is not applied to a document that
    // has already begun.
    webkit_user_content_manager_add_script(manager, user_script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    // The new view has a floating reference, which the container takes over. From here the window
    // owns the view, and view_ is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);

    // The HTML is given directly and the address only serves as its base, so the page gets an
    // https origin without any request for it.
    webkit_web_view_load_html(view_, test_page, "https://app.lumra.test/app/thoughtloft");
    ASSERT_TRUE(probe::wait_for_load(view_)) << "page did not load";
  }

  void TearDown() override {
    // Googletest calls TearDown even when SetUp stopped at a failed assertion, and then the window
    // may not exist yet. Destroying the window also releases the view.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Runs `body` as an async function and gives its JSON-converted result.
  json run(const std::string& body, const json& replies = json::object()) {
    // replies is declared ahead of the body because fake_channel, when a test pastes it in, reads
    // a variable of that name.
    const std::string full = "const replies = " + replies.dump() + ";\n" + body;
    auto out = probe::eval(view_, full);
    // ASSERT_TRUE needs a function returning void, so a script error is recorded here and the
    // caller gets a null value to carry on with.
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? out.value() : json();
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(page_api_view, installed_before_page_scripts_with_every_module) {
  // The assignment is tried inside a try block because writing to a read-only property may throw
  // or be ignored, depending on strict mode. Comparing with s afterwards covers both.
  const json r = run(R"JS(
    const s = window.__LUMRA_SHELL__;
    return {
      seenByPage: window.__seenByPage,
      modules: Object.keys(s).sort(),
      invoke: typeof s.core.invoke,
      prototypeFrozen: Object.isFrozen(Object.prototype),
      replaceable: (() => { try { window.__LUMRA_SHELL__ = 1; } catch (e) {} return window.__LUMRA_SHELL__ !== s; })(),
    };
  )JS");
  EXPECT_EQ(r["seenByPage"], "object");
  // The keys are sorted in the page, so this fixes the exact set of modules whatever order they
  // are defined in.
  EXPECT_EQ(r["modules"], json::parse(R"(["app","core","dpi","event","image","menu","mocks","path","tray","webview","window"])"));
  EXPECT_EQ(r["invoke"], "function");
  EXPECT_EQ(r["prototypeFrozen"], false);
  EXPECT_EQ(r["replaceable"], false);
}

// Three calls are made with no channel, which then appears after 200 ms. They must go out in call
// order, and each promise must settle with its own reply.
TEST_F(page_api_view, queues_until_the_channel_appears_then_passes_replies_through) {
  // log is an array with an extra firstAt property. JSON conversion of an array keeps only its
  // elements, so firstAt is returned separately.
  const json r = run(R"JS(
    const s = window.__LUMRA_SHELL__;
    const log = [];
    const refusal = { why: "refused" };
    const t0 = performance.now();
    const calls = [
      s.core.invoke("first", { n: 1 }),
      s.core.invoke("second"),
      s.core.invoke("third", { n: 3 }, { headers: { h: "v" } }),
    ];
    setTimeout(() => {
      window.__LUMRA_IPC__ = Object.freeze({
        os: "linux", key: "k",
        invoke(cmd, payload, options) {
          log.push({ cmd, payload, options: options === undefined ? "none" : options });
          if (!log.firstAt) log.firstAt = performance.now() - t0;
          if (cmd === "second") return Promise.reject(refusal);
          if (cmd === "throws") throw "sync failure";
          return Promise.resolve({ echo: cmd });
        },
      });
    }, 200);
    const settled = await Promise.allSettled(calls);
    const after = await s.core.invoke("fourth");
    const thrown = await s.core.invoke("throws").then(() => "resolved", (e) => e);
    return {
      log, firstAt: log.firstAt, after, thrown,
      settled: settled.map((x) => x.status === "fulfilled" ? { ok: x.value } : { err: x.reason, same: x.reason === refusal }),
    };
  )JS");
  // Three queued calls, then "fourth" and "throws". The count also shows that no queued call was
  // sent twice.
  ASSERT_EQ(r["log"].size(), 5U) << r.dump();
  EXPECT_EQ(r["log"][0], json::parse(R"({"cmd":"first","payload":{"n":1},"options":"none"})"));
  // A call without arguments reaches the channel with an empty object as payload, while omitted
  // options stay undefined, which the fake channel logs as "none".
  EXPECT_EQ(r["log"][1], json::parse(R"({"cmd":"second","payload":{},"options":"none"})"));
  EXPECT_EQ(r["log"][2], json::parse(R"({"cmd":"third","payload":{"n":3},"options":{"headers":{"h":"v"}}})"));
  EXPECT_EQ(r["log"][3]["cmd"], "fourth");
  // t0 is taken before the first invoke and the timer is set after it, so a first call earlier
  // than 200 ms could not have gone through this channel.
  EXPECT_GE(r["firstAt"].get<double>(), 200.0) << "nothing went out before the channel existed";
  EXPECT_EQ(r["settled"][0], json::parse(R"({"ok":{"echo":"first"}})"));
  // same compares identity inside the page: the caller gets the very object the channel rejected
  // with, not a copy or a wrapped error.
  EXPECT_EQ(r["settled"][1], json::parse(R"({"err":{"why":"refused"},"same":true})"));
  EXPECT_EQ(r["settled"][2], json::parse(R"({"ok":{"echo":"third"}})"));
  EXPECT_EQ(r["after"], json::parse(R"({"echo":"fourth"})"));
  // The channel throws here instead of returning a promise. The caller still sees a rejection
  // carrying the thrown value, never a synchronous exception.
  EXPECT_EQ(r["thrown"], "sync failure");
}

TEST_F(page_api_view, wrappers_call_family_commands_by_page_side_name) {
  // Commands missing from this table are answered with null, which is enough for the wrappers
  // whose result is not checked. The 7 for listen becomes the event id that unlisten must send
  // back.
  const json replies = {
      {"plugin:app|name", "Lumra-thoughtloft"},
      {"plugin:event|listen", 7},
      {"plugin:window|get_all_windows", {"main"}},
      {"plugin:window|inner_size", {{"width", 1280}, {"height", 800}}},
      {"plugin:webview|webview_position", {{"x", 3}, {"y", 4}}},
  };
  // Right after listen resolves it is the newest call, so at(-1) gives its handler number. Passing
  // that number to runCallback stands in for the shell delivering an event, once before and once
  // after unlisten.
  const json r = run(std::string(fake_channel) + R"JS(
    const s = window.__LUMRA_SHELL__;
    const got = [];
    const name = await s.app.getName();
    await s.app.getVersion();
    await s.app.getIdentifier();
    await s.window.getCurrent().title();
    const all = await s.window.getAll();
    const size = await s.window.getCurrent().innerSize();
    const pos = await s.webview.getCurrent().position();
    await s.event.emit("ping", { a: 1 });
    await s.path.join("a", "b");
    const unlisten = await s.event.listen("thing", (e) => got.push(e));
    const handler = window.__calls.at(-1).payload.handler;
    s.core.runCallback(handler, { event: "thing", id: 7, payload: 42 });
    await unlisten();
    s.core.runCallback(handler, { event: "thing", id: 7, payload: 43 });
    return {
      calls: window.__calls.map((c) => [c.cmd, c.payload]),
      name, allLabels: all.map((w) => w.label),
      size: [size.type, size.width, size.height, size instanceof s.dpi.PhysicalSize],
      pos: [pos.type, pos.x, pos.y],
      got, handlerIsNumber: typeof handler === "number",
    };
  )JS",
                     replies);
  const json expected_calls = json::parse(R"([
    ["plugin:app|name", {}],
    ["plugin:app|version", {}],
    ["plugin:app|identifier", {}],
    ["plugin:window|title", {}],
    ["plugin:window|get_all_windows", {}],
    ["plugin:window|inner_size", {}],
    ["plugin:webview|webview_position", {}],
    ["plugin:event|emit", {"event": "ping", "payload": {"a": 1}}],
    ["plugin:path|join", {"paths": ["a", "b"]}]
  ])");
  // Nine calls are listed, and listen and unlisten make 11. Those two are checked separately below
  // because the handler number in the listen payload is not known in advance.
  ASSERT_EQ(r["calls"].size(), expected_calls.size() + 2) << r["calls"].dump();
  for (std::size_t i = 0; i < expected_calls.size(); ++i) EXPECT_EQ(r["calls"][i], expected_calls[i]) << i;
  EXPECT_EQ(r["calls"][9][0], "plugin:event|listen");
  EXPECT_EQ(r["calls"][9][1]["event"], "thing");
  // The id comes from the fake reply to listen, not from the handler number.
  EXPECT_EQ(r["calls"][10], json::parse(R"(["plugin:event|unlisten", {"event": "thing", "eventId": 7}])"));
  EXPECT_EQ(r["handlerIsNumber"], true);
  EXPECT_EQ(r["name"], "Lumra-thoughtloft");
  EXPECT_EQ(r["allLabels"], json::parse(R"(["main"])"));
  // The last element is the instanceof check: the plain width and height from the channel were
  // turned into a PhysicalSize.
  EXPECT_EQ(r["size"], json::parse(R"(["Physical", 1280, 800, true])"));
  EXPECT_EQ(r["pos"], json::parse(R"(["Physical", 3, 4])"));
  // Delivered once while listening, not after unlisten.
  EXPECT_EQ(r["got"], json::parse(R"([{"event": "thing", "id": 7, "payload": 42}])"));
}

TEST_F(page_api_view, dpi_conversions) {
  const json r = run(R"JS(
    const { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition } = window.__LUMRA_SHELL__.dpi;
    const flat = (v) => [v.constructor.name, v.width ?? v.x, v.height ?? v.y];
    return [
      flat(new LogicalSize(100, 50).toPhysical(1.5)),
      flat(new LogicalSize(10.3, 10.7).toPhysical(1)),
      flat(new PhysicalSize(300, 151).toLogical(2)),
      flat(new LogicalPosition(-10, 20).toPhysical(2)),
      flat(new PhysicalPosition(5, 9).toLogical(0.5)),
    ];
  )JS");
  // Going to physical multiplies and rounds: 100 x 1.5 = 150, and at scale 1 the size 10.3 by 10.7
  // becomes 10 by 11. Going to logical divides and keeps the fraction: 151 / 2 = 75.5, and 5 / 0.5
  // = 10.
  EXPECT_EQ(r, json::parse(R"([
    ["PhysicalSize", 150, 75],
    ["PhysicalSize", 10, 11],
    ["LogicalSize", 150, 75.5],
    ["PhysicalPosition", -20, 40],
    ["LogicalPosition", 10, 18]
  ])"));
}

TEST_F(page_api_view, mocks_take_over_invoke_and_clear_back_to_the_channel) {
  // The fake channel is pasted in only after clearMocks. Defined at the start, it would have taken
  // the queued "early" call before the mock could.
  const json r = run(R"JS(
    const s = window.__LUMRA_SHELL__;
    const seen = [];
    const queued = s.core.invoke("early", { q: 1 });  // no channel yet: waits
    s.mocks.mockIPC((cmd, args) => {
      seen.push(cmd);
      if (cmd === "bad") throw new Error("mock refused");
      return { mocked: cmd, args };
    });
    const early = await queued;
    const name = await s.app.getName();
    const bad = await s.core.invoke("bad").then(() => "resolved", (e) => e.message);
    s.mocks.clearMocks();
    )JS" + std::string(fake_channel) + R"JS(
    const real = await s.core.invoke("plugin:app|name");
    return { seen, early, name, bad, real, channelCalls: window.__calls.map((c) => c.cmd) };
  )JS",
                     json{{"plugin:app|name", "from channel"}});
  // "early" comes first, so installing the mock also releases calls that were already waiting.
  // getName shows up because the wrappers go through the same invoke.
  EXPECT_EQ(r["seen"], json::parse(R"(["early", "plugin:app|name", "bad"])"));
  EXPECT_EQ(r["early"], json::parse(R"({"mocked": "early", "args": {"q": 1}})"));
  EXPECT_EQ(r["name"], json::parse(R"({"mocked": "plugin:app|name", "args": {}})"));
  // An error thrown by the mock handler reaches the caller as a rejection, like a failure in the
  // real channel.
  EXPECT_EQ(r["bad"], "mock refused");
  EXPECT_EQ(r["real"], "from channel");
  // Only the call made after clearMocks arrived, so nothing the mock had already answered was sent
  // again.
  EXPECT_EQ(r["channelCalls"], json::parse(R"(["plugin:app|name"])"));
}

}  // namespace
