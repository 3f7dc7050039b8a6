// The command channel end to end in real web views: the page's invoke over
// the scheme and over the script-message fallback, the scheme's own answers,
// replies from other threads, and calls that must get no answer at all.
#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <lumra/settings.hpp>
#include <test_support.hpp>
#include <webshell/app.hpp>
#include <webshell/command.hpp>
#include <webshell/gate.hpp>
#include <webshell/invoke_key.hpp>
#include <webshell/tasks.hpp>

#include "core.hpp"
#include "probe.hpp"
#include "transports.hpp"

namespace {

using nlohmann::json;
using webshell::app;
using webshell::command_reply;

const std::string panel_host(lumra::settings::panel_host);

// What the test's dispatcher answers; it records every name it is given.
struct test_commands {
  // Guards `seen`, so recording a name and copying the list cannot overlap when they happen on
  // different threads.
  std::mutex lock;
  std::vector<std::string> seen;

  // Records the name before looking at it, so unknown commands show up in the list too. Returning
  // false without sending a reply leaves the answer to the shell, which the page sees as "Command
  // ... not found".
  bool handle(webshell::command_request& request) {
    {
      std::lock_guard guard(lock);
      seen.push_back(request.name);
    }
    if (request.name == "echo") {
      // The arguments are either raw bytes or JSON, and the echo keeps the kind, so the page can
      // tell which form its payload arrived in.
      if (const auto* bytes = std::get_if<webshell::byte_buffer>(&request.args)) {
        request.reply.send(command_reply::ok_bytes(*bytes));
      } else {
        request.reply.send(command_reply::ok(std::get<json>(request.args)));
      }
      return true;
    }
    if (request.name == "fail") {
      request.reply.send(command_reply::error(json{{"why", "it failed"}}));
      return true;
    }
    if (request.name == "later") {
      // The reply is captured by value because the task may run after `request` is gone. The sleep
      // lets the dispatcher return first, and the second send checks that the page still sees just
      // the first answer.
      webshell::spawn_task([reply = request.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply.send(command_reply::ok("from a worker"));
        reply.send(command_reply::ok("a second answer is dropped"));
      });
      return true;
    }
    return false;
  }

  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> names() {
    std::lock_guard guard(lock);
    return seen;
  }
};

// The test's commands, granted to "main" on the panel host.
std::shared_ptr<webshell::command_gate> test_gate() {
  auto gate = std::make_shared<webshell::command_gate>();
  webshell::command_grant grant;
  grant.window_patterns.push_back(*webshell::label_glob::compile("main"));
  grant.origin = *whatwg_url::compile_origin_pattern("https://" + panel_host);
  // The last name is granted on purpose: it passes the gate and is then declined by the
  // dispatcher, which gives "not found" rather than "not allowed by ACL". Its space, bar,
  // non-ASCII letter, slash, question mark, hash and percent sign check that a name survives the
  // trip through a URL.
  for (const char* name : {"echo", "fail", "later", "no such|c\u00f6mmand/?#%"}) gate->allowed[name] = {grant};
  return gate;
}

// Keeps a reference to `commands`, so the caller's object must live until the shell has stopped.
webshell::shell_config config_with(test_commands& commands) {
  auto config = probe::test_config();
  config.gate = test_gate();
  config.dispatcher = [&commands](webshell::command_request& request) { return commands.handle(request); };
  return config;
}

// Opens `path` of the stand-in in a window labelled "main" and runs `body` there.
lumra::result<json> run_in_page(webshell::shell_config config, const std::string& path, const std::string& body) {
  // Stays empty if the body was never reached, which is reported apart from a script that ran and
  // failed.
  std::optional<lumra::result<json>> seen;
  int code = webshell::run(std::move(config), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    options.address = *whatwg_url::parse("https://" + panel_host + path);
    auto built = a.build_window(std::move(options));
    if (!built.ok()) return lumra::fail(built.error());
    built.value().run_with_web_view([&](WebKitWebView* view) {
      // The body may use await and return, and the value it returns becomes the JSON result. A
      // page that does not load gives an error instead of a script result.
      seen = probe::wait_for_load(view) ? probe::eval(view, body) : lumra::result<json>(lumra::fail("no page"));
    });
    // Ends the run once the script is done; without it the call to run would not come back to the
    // checks below.
    a.request_exit(0);
    return {};
  });
  // A bad exit code is reported first, even when the page did produce a value.
  if (code != 0) return lumra::fail("exit code " + std::to_string(code));
  if (!seen) return lumra::fail("the page never ran");
  return *seen;
}

// Settles a call into {ok: value} or {err: value}; bytes read as an array.
const std::string settle_js = R"(
  const bytesOf = (v) => v instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(v))} : v;
  const settle = (p) => p.then((v) => ({ok: bytesOf(v)}), (e) => ({err: e}));
  const pending = (p, ms = 1500) => Promise.race([p.then(() => "settled", () => "settled"),
                                                  new Promise((r) => setTimeout(() => r("pending"), ms))]);
  const ipc = window.__LUMRA_IPC__;
)";

class channel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("channel");
    test_support::write_file(dir_ + "/page.html", "<!doctype html><title>page</title>");
    standin_.route("GET /page.html", {{"file", dir_ + "/page.html"}});
    // The page may fetch only from its own origin, so the ipc scheme is blocked.
    standin_.route("GET /locked.html",
                   {{"file", dir_ + "/page.html"}, {"headers", {{"Content-Security-Policy", "connect-src 'self'"}}}});
  }

  test_support::platform_standin standin_;
  std::string dir_;
};

// One script runs on two pages. On the open page the invoke can use the ipc scheme; on the locked
// page it has to fall back to script messages. The outcomes must be equal except for `direct`,
// which proves which road was open.
TEST_F(channel, both_roads_give_the_page_the_same_outcomes) {
  // The `view` call sends elements 1 and 2 of a four-byte buffer, so [5, 6, 7, 8] must come back
  // as [6, 7]; sending the whole underlying buffer would show here. The twenty parallel calls
  // check that replies are matched to their own call, since a mix-up would change the order of
  // `i`.
  const std::string calls = settle_js + R"(
    const out = {};
    out.json = await settle(ipc.invoke("echo", {a: 1, s: "\u00fcn\u00ef", nested: [true, null, 2.5, -3]}));
    out.defaultArgs = await settle(ipc.invoke("echo"));
    out.typed = await settle(ipc.invoke("echo", new Uint8Array([0, 255, 7])));
    out.view = await settle(ipc.invoke("echo", new Uint8Array([5, 6, 7, 8]).subarray(1, 3)));
    out.buffer = await settle(ipc.invoke("echo", new Uint8Array([9, 8]).buffer));
    out.array = await settle(ipc.invoke("echo", [1, 2, 255]));
    out.fail = await settle(ipc.invoke("fail"));
    out.later = await settle(ipc.invoke("later"));
    out.unknown = await settle(ipc.invoke("no such|c\u00f6mmand/?#%"));
    const many = await Promise.all([...Array(20).keys()].map((i) => ipc.invoke("echo", {i})));
    out.many = many.map((r) => r.i);
    let direct = "reached";
    try { await fetch("ipc://localhost/echo", {method: "OPTIONS"}); } catch (e) { direct = "blocked"; }
    out.direct = direct;
    return out;
  )";
  // A plain array of small numbers is expected back as bytes, just like a typed array, and a call
  // without arguments arrives as an empty object.
  const json expected_calls = {
      {"json", {{"ok", {{"a", 1}, {"s", "ünï"}, {"nested", {true, nullptr, 2.5, -3}}}}}},
      {"defaultArgs", {{"ok", json::object()}}},
      {"typed", {{"ok", {{"bytes", {0, 255, 7}}}}}},
      {"view", {{"ok", {{"bytes", {6, 7}}}}}},
      {"buffer", {{"ok", {{"bytes", {9, 8}}}}}},
      {"array", {{"ok", {{"bytes", {1, 2, 255}}}}}},
      {"fail", {{"err", {{"why", "it failed"}}}}},
      {"later", {{"ok", "from a worker"}}},
      {"unknown", {{"err", "Command no such|cömmand/?#% not found"}}},
  };
  struct road {
    const char* page;
    const char* direct;
  };
  for (const road& r : {road{"/page.html", "reached"}, road{"/locked.html", "blocked"}}) {
    SCOPED_TRACE(r.page);
    // A fresh recorder per road keeps the two runs apart.
    test_commands commands;
    auto seen = run_in_page(config_with(commands), r.page, calls);
    ASSERT_TRUE(seen.ok()) << seen.error();
    json page = seen.value();
    EXPECT_EQ(page["direct"], r.direct);
    json many = page["many"];
    // These two members are checked on their own, so they are taken out before the rest is
    // compared as one object.
    page.erase("many");
    page.erase("direct");
    EXPECT_EQ(page, expected_calls);
    json counting = json::array();
    for (int i = 0; i < 20; ++i) counting.push_back(i);
    EXPECT_EQ(many, counting);
  }
}

// Bypasses the page's invoke and fetches the scheme directly, so that methods, headers and bodies
// can be malformed one at a time. Each variant starts from valid headers and changes or drops one
// of them.
TEST_F(channel, the_scheme_answers_other_methods_and_malformed_posts_itself) {
  test_commands commands;
  // The valid call uses 4294967295, the largest unsigned 32-bit number, as its error id; `largeId`
  // is one higher and must be refused. The wrong key keeps its length and differs in the last
  // character alone, so a comparison of length or prefix would not catch it. That call is raced
  // against a 1500 ms timer, because a missing answer cannot be awaited.
  auto seen = run_in_page(config_with(commands), "/page.html", settle_js + R"(
    const raw = async (init, path = "/echo") => {
      const r = await fetch("ipc://localhost" + path, init);
      // CORS headers are not shown to scripts: that the page reads the body
      // at all shows Access-Control-Allow-Origin, and that it reads the reply
      // kind shows Access-Control-Expose-Headers.
      return {status: r.status, type: r.headers.get("Content-Type"), kind: r.headers.get("Lumra-Reply-Kind"),
              body: await r.text()};
    };
    const headers = (changes) => {
      const h = {"Content-Type": "application/json", "Lumra-Callback": "1", "Lumra-Error": "4294967295",
                 "Lumra-Invoke-Key": ipc.key};
      for (const [k, v] of Object.entries(changes)) { if (v === null) delete h[k]; else h[k] = v; }
      return h;
    };
    const post = (changes, body = "{}") => raw({method: "POST", headers: headers(changes), body});
    return {
      ok: await post({}, '{"x": [1]}'),
      options: await raw({method: "OPTIONS"}),
      get: await raw({method: "GET"}),
      put: await raw({method: "PUT", headers: headers({}), body: "{}"}),
      noCallback: await post({"Lumra-Callback": null}),
      noError: await post({"Lumra-Error": null}),
      noKey: await post({"Lumra-Invoke-Key": null}),
      badId: await post({"Lumra-Callback": "12x"}),
      largeId: await post({"Lumra-Error": "4294967296"}),
      signedId: await post({"Lumra-Callback": "-1"}),
      textType: await post({"Content-Type": "text/plain"}),
      badJson: await post({}, "{\"x\": "),
      wrongKey: await pending(post({"Lumra-Invoke-Key": ipc.key.slice(0, -1) + (ipc.key.endsWith("0") ? "1" : "0")})),
    };
  )");
  ASSERT_TRUE(seen.ok()) << seen.error();
  const json& page = seen.value();
  // The body was sent as {"x": [1]} with a space and returns without it, so the arguments were
  // parsed and written out again rather than copied through.
  const json ok = {{"status", 200}, {"type", "application/json"}, {"kind", "ok"}, {"body", R"({"x":[1]})"}};
  EXPECT_EQ(page["ok"], ok);
  EXPECT_EQ(page["options"]["status"], 200);
  EXPECT_EQ(page["options"]["body"], "");
  for (const char* method : {"get", "put"}) {
    EXPECT_EQ(page[method]["status"], 405) << method;
    EXPECT_EQ(page[method]["type"], "text/plain") << method;
    EXPECT_EQ(page[method]["body"], "only POST and OPTIONS are allowed") << method;
  }
  // These faults are answered with a readable text and status 500, unlike the wrong key, which
  // gets no answer.
  const std::pair<const char*, std::string> refusals[] = {
      {"noCallback", "missing Lumra-Callback header"},
      {"noError", "missing Lumra-Error header"},
      {"noKey", "missing Lumra-Invoke-Key header"},
      {"badId", "Lumra-Callback header value must be a decimal 32-bit number"},
      {"largeId", "Lumra-Error header value must be a decimal 32-bit number"},
      {"signedId", "Lumra-Callback header value must be a decimal 32-bit number"},
      {"textType", "unknown content type"},
      {"badJson", "invalid JSON: "},
  };
  for (const auto& [name, text] : refusals) {
    EXPECT_EQ(page[name]["status"], 500) << name;
    EXPECT_EQ(page[name]["type"], "text/plain") << name;
    // Compares just the start, because the JSON parser's own description follows "invalid JSON: ".
    EXPECT_TRUE(page[name]["body"].get<std::string>().starts_with(text)) << name << ": " << page[name]["body"];
  }
  EXPECT_EQ(page["wrongKey"], "pending");
  // Only the well-formed call with the right key reached the dispatcher.
  EXPECT_EQ(commands.names(), std::vector<std::string>{"echo"});
}

// Posts raw text to the script-message handler, without the page's invoke in between. The engine
// may still settle the promise when the shell stays silent, so anything but a string counts as "no
// reply".
TEST_F(channel, messages_with_a_wrong_key_or_a_bad_form_get_no_answer) {
  test_commands commands;
  // Console errors are collected while the calls run, since a badly formed message is reported
  // there and not to the caller. The final 200 ms wait gives late errors time to arrive before the
  // list is returned.
  auto seen = run_in_page(config_with(commands), "/locked.html", settle_js + R"(
    const post = (text) => window.webkit.messageHandlers.lumraIpc.postMessage(text);
    const message = {cmd: "echo", callback: 1, error: 2, payload: {}, options: {}, key: ipc.key};
    const errors = [];
    const original = console.error;
    console.error = (...args) => { errors.push(args.join(" ")); original.apply(console, args); };
    // A reply text, or "no reply" for whatever else the engine settles with
    // (or never settling) when the shell does not answer.
    const answer = (text) => Promise.race([
        post(text).then((v) => typeof v === "string" ? v : "no reply", () => "no reply"),
        new Promise((r) => setTimeout(() => r("no reply"), 1000))]);
    const out = {
      good: await answer(JSON.stringify(message)),
      wrongKey: await answer(JSON.stringify({...message, key: (ipc.key[0] === "x" ? "y" : "x") + ipc.key.slice(1)})),
      notJson: await answer("{cmd"),
      noIds: await answer(JSON.stringify({...message, callback: -1})),
    };
    await new Promise((r) => setTimeout(r, 200));
    out.errors = errors;
    return out;
  )");
  ASSERT_TRUE(seen.ok()) << seen.error();
  const json& page = seen.value();
  // On this road the reply is one JSON text holding the outcome and the value, here an echo of the
  // empty payload.
  EXPECT_EQ(page["good"], R"(["ok",{}])");
  EXPECT_EQ(page["wrongKey"], "no reply");
  EXPECT_EQ(page["notJson"], "no reply");
  EXPECT_EQ(page["noIds"], "no reply");
  // There are four calls but two errors: the unparsable text and the negative callback id, in that
  // order. The wrong key leaves no trace in the console.
  ASSERT_EQ(page["errors"].size(), 2u) << page["errors"];
  EXPECT_NE(page["errors"][0].get<std::string>().find("invalid JSON"), std::string::npos) << page["errors"];
  EXPECT_NE(page["errors"][1].get<std::string>().find("`callback` must be an unsigned 32-bit number"),
            std::string::npos)
      << page["errors"];
  EXPECT_EQ(commands.names(), std::vector<std::string>{"echo"});
}

// Queues data for two windows and lets the page in "main" ask for both. This needs the shell's
// core and two windows, so it does not use the one-page helper.
TEST_F(channel, queued_data_goes_once_and_only_to_the_page_it_was_queued_for) {
  test_commands commands;
  std::optional<lumra::result<json>> seen;
  int code = webshell::run(config_with(commands), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    options.address = *whatwg_url::parse("https://" + panel_host + "/page.html");
    auto main_window = a.build_window(std::move(options));
    webshell::window_options other_options;
    other_options.label = "other";
    auto other = a.build_window(std::move(other_options));
    if (!main_window.ok() || !other.ok()) return lumra::fail("no windows");
    auto& core = webshell::detail::handle_access::core_of(a);
    // Both entries are queued before the page asks, so a failing fetch cannot be explained by data
    // that had not arrived yet.
    const auto mine = webshell::detail::queue_channel_data(core, main_window.value(), {1, 2, 3});
    const auto theirs = webshell::detail::queue_channel_data(core, other.value(), {4});
    main_window.value().run_with_web_view([&](WebKitWebView* view) {
      if (!probe::wait_for_load(view)) return;
      // The script's own `fetch` hides the browser's function inside this body and goes through
      // the invoke. The ids are written into the script as decimal numbers.
      seen = probe::eval(view, settle_js + "const fetch = (id) => settle(ipc.invoke('plugin:__channel__|fetch', {id}));" +
                                   "return {first: await fetch(" + std::to_string(mine) + "), again: await fetch(" +
                                   std::to_string(mine) + "), theirs: await fetch(" + std::to_string(theirs) +
                                   "), bad: await fetch(-1)};");
    });
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(seen && seen->ok()) << (seen ? seen->error() : "no page");
  const json& page = seen->value();
  EXPECT_EQ(page["first"], json({{"ok", {{"bytes", {1, 2, 3}}}}}));
  // The first fetch used up the entry, so the second finds nothing. In a fresh shell the two
  // queued entries have ids 1 and 2.
  EXPECT_EQ(page["again"]["err"], "no channel data with id 1");
  // Data queued for another window gets the same text as data that does not exist, so the page
  // cannot tell the two apart.
  EXPECT_EQ(page["theirs"]["err"], "no channel data with id 2");
  EXPECT_EQ(page["bad"]["err"], "`id` must be an unsigned 32-bit number");
}

// A granted page embeds a frame from another origin. The window label and the top page would pass
// the gate, so the frame has to be stopped by not having the key.
TEST_F(channel, a_cross_origin_child_frame_reaches_no_command) {
  // The listener is registered before the iframe element is parsed, so the child's message cannot
  // arrive unheard.
  test_support::write_file(dir_ + "/top.html", R"(<!doctype html>
<script>
  window.__child = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data)));
</script>
<iframe src="https://foreign.test/child.html"></iframe>)");
  // The child tries the scheme without a key, the scheme with a made-up key, and the message
  // handler if it can see one. Each try is bounded by a timer, so the child reports back even when
  // nothing answers.
  test_support::write_file(dir_ + "/child.html", R"(<!doctype html>
<script>
  (async () => {
    const wait = (p) => Promise.race([p.then((v) => v, (e) => "failed: " + e),
                                      new Promise((r) => setTimeout(() => r("pending"), 1500))]);
    const headers = {"Content-Type": "application/json", "Lumra-Callback": "1", "Lumra-Error": "2"};
    const noKey = await wait(fetch("ipc://localhost/echo", {method: "POST", headers, body: "{}"})
                               .then((r) => r.text()));
    const guessed = await wait(fetch("ipc://localhost/echo", {method: "POST", body: "{}",
                                     headers: {...headers, "Lumra-Invoke-Key": "00000000000000000000"}}));
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumraIpc;
    const message = handler ? await wait(handler.postMessage(JSON.stringify(
        {cmd: "echo", callback: 1, error: 2, payload: {}, options: {}, key: "00000000000000000000"}))) : "none";
    parent.postMessage({ipc: typeof window.__LUMRA_IPC__, noKey, guessed, message: String(message)}, "*");
  })();
</script>)");
  standin_.route("GET /top.html", {{"file", dir_ + "/top.html"}});
  standin_.route("GET /child.html", {{"file", dir_ + "/child.html"}});
  test_commands commands;
  auto seen = run_in_page(config_with(commands), "/top.html", "return await window.__child;");
  ASSERT_TRUE(seen.ok()) << seen.error();
  const json& child = seen.value();
  EXPECT_EQ(child["ipc"], "undefined");
  // A missing header is a malformed post and gets a text, whereas a key that is present but wrong
  // gets silence.
  EXPECT_EQ(child["noKey"], "missing Lumra-Invoke-Key header");
  EXPECT_EQ(child["guessed"], "pending");
  // An absent handler, a rejection and a timeout are all acceptable here; what must not appear is
  // a successful echo.
  EXPECT_NE(child["message"], R"(["ok",{}])");
  // This is the decisive check: whatever the frame was told, no call of its reached the
  // dispatcher.
  EXPECT_TRUE(commands.names().empty());
}

}  // namespace
