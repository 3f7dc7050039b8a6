// What pages see: the asset scheme, the channel script and the order and
// reach of injected scripts.
#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <lumra/settings.hpp>
#include <test_support.hpp>
#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "probe.hpp"

namespace {

using nlohmann::json;
using webshell::app;

// Builds one window, waits for its page and runs `body` in it.
lumra::result<json> open_and_eval(app& a, webshell::window_options options, const std::string& body) {
  auto built = a.build_window(std::move(options));
  if (!built.ok()) return lumra::fail(built.error());
  // Starts as a failure, so a window that never runs the action yields an error and not an empty
  // success.
  lumra::result<json> answer = lumra::fail("web view never ran");
  // The action writes to a local that is returned right afterwards, so this relies on the call
  // running it before it returns, here on the main thread inside the setup step.
  built.value().run_with_web_view([&](WebKitWebView* view) {
    // Follows the build directly because the helper only notices a load that finishes after it has
    // connected its signals.
    if (!probe::wait_for_load(view)) {
      answer = lumra::fail("page did not load");
      return;
    }
    answer = probe::eval(view, body);
  });
  return answer;
}

TEST(asset_scheme, serves_the_own_pages_and_404s_the_rest) {
  // The outer optional tells a setup step that never got this far from a script that failed, whose
  // error text is in the inner result.
  std::optional<lumra::result<json>> seen;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    // Relative fetches resolve against the page's own address, so both go through the asset
    // scheme. The unknown path has to produce a response: a rejected fetch would throw and fail
    // the whole script.
    seen = open_and_eval(a, options, R"(
      const index = await fetch("/index.html");
      const missing = await fetch("/missing.js");
      return {href: location.href, title: document.title, secure: window.isSecureContext,
              index: index.status, type: index.headers.get("content-type"), body: await index.text(),
              missing: missing.status};
    )");
    // Requested even when the script failed, so the loop ends and the checks below can report the
    // error.
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(seen);
  ASSERT_TRUE(seen->ok()) << seen->error();
  const json& page = seen->value();
  EXPECT_EQ(page["href"], "lumra-app://localhost/index.html");
  EXPECT_EQ(page["title"], "stub");
  EXPECT_EQ(page["secure"], true);
  EXPECT_EQ(page["index"], 200);
  EXPECT_EQ(page["type"], "text/html");
  EXPECT_EQ(page["body"], probe::stub_page);
  EXPECT_EQ(page["missing"], 404);
}

// The web context lives on after the run, and so does its scheme handler: a
// page it loads then must be served from the shell's configuration, never
// from the shell's state that the run has let go of.
TEST(asset_scheme, serves_requests_that_arrive_after_the_run_has_ended) {
  WebKitWebContext* context = nullptr;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    auto built = a.build_window(std::move(options));
    if (!built.ok()) return lumra::fail(built.error());
    built.value().run_with_web_view([&](WebKitWebView* view) {
      // The extra reference keeps the context alive once the run has torn down its window; it is
      // given back at the end of the test.
      context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view)));
    });
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  ASSERT_NE(context, nullptr);

  // No handle of the run is left; only the web context's handler refers to the shell.
  GtkWidget* window = gtk_offscreen_window_new();
  // The view is created on the kept context, because that is where the scheme handler of the
  // finished run is registered.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, webshell::app_page_address("index.html").c_str());
  // The shell's loop is over by now, so the helpers drive the default main context themselves to
  // let the load and the script proceed.
  ASSERT_TRUE(probe::wait_for_load(view));
  auto page = probe::eval(view, "return {title: document.title, body: await (await fetch('/index.html')).text()};");
  // Cleanup comes before the checks, as an early return from a failed assertion would skip it.
  // `page` is plain JSON by then and needs no live view.
  gtk_widget_destroy(window);
  g_object_unref(context);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value()["title"], "stub");
  EXPECT_EQ(page.value()["body"], probe::stub_page);
}

TEST(page_scripts, run_in_order_before_the_page_in_the_top_frame_only) {
  test_support::platform_standin standin;
  const std::string dir = test_support::make_temp_dir("pages");
  // The page's first script records whether the init script had already run, and it starts
  // listening before the iframes are parsed so that no child's message is missed.
  test_support::write_file(dir + "/top.html", R"(<!doctype html>
<script>
  window.__page_saw_init = window.__init_ran === true;
  window.__children = [];
  addEventListener("message", (e) => window.__children.push(e.data));
</script>
<iframe src="/child.html"></iframe>
<iframe src="https://foreign.test/child.html"></iframe>)");
  // Each child reports what it can see of the injected scripts. `typeof` gives "undefined" for a
  // missing name without throwing, and the `*` target lets the message reach a parent of another
  // origin.
  test_support::write_file(dir + "/child.html", R"(<!doctype html>
<script>
  parent.postMessage({host: location.host, init: window.__init_ran === true,
                      ipc: typeof window.__LUMRA_IPC__}, "*");
</script>)");
  standin.route("GET /top.html", {{"file", dir + "/top.html"}});
  // The routes name no host: the same child page is expected both from the panel's host and from
  // foreign.test.
  standin.route("GET /child.html", {{"file", dir + "/child.html"}});

  auto config = probe::test_config();
  // Creates `__order` and notes the type of the channel object at that moment. `api:object`
  // therefore proves that the channel script ran first, and the init script's push depends on this
  // one having run.
  config.page_api_scripts = {"window.__order = ['api:' + typeof window.__LUMRA_IPC__];"};
  const std::string key = webshell::make_invoke_key();
  std::optional<lumra::result<json>> seen;
  int code = webshell::run(config, key, [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    options.address = *whatwg_url::parse("https://" + std::string(lumra::settings::panel_host) + "/top.html");
    // Records `document.readyState` at injection time; `loading` shows that the document was still
    // being parsed.
    options.init_scripts = {
        {"window.__order.push('init'); window.__init_state = document.readyState;"
         "window.__init_ran = true;"}};
    // Waits until both children have reported, then sorts them by host because they may answer in
    // either order. The script also tries to overwrite the channel object with null and compares
    // it with the reference taken before, to show that the property cannot be replaced.
    seen = open_and_eval(a, options, R"(
      while (window.__children.length < 2) await new Promise((r) => setTimeout(r, 20));
      const ipc = window.__LUMRA_IPC__;
      window.__LUMRA_IPC__ = null;
      return {order: window.__order, state: window.__init_state, pageSawInit: window.__page_saw_init,
              children: window.__children.sort((x, y) => x.host.localeCompare(y.host)),
              os: ipc.os, key: ipc.key, frozen: Object.isFrozen(ipc),
              stillThere: window.__LUMRA_IPC__ === ipc};
    )");
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(seen);
  ASSERT_TRUE(seen->ok()) << seen->error();
  const json& page = seen->value();
  EXPECT_EQ(page["order"], json({"api:object", "init"}));
  EXPECT_EQ(page["state"], "loading");
  EXPECT_EQ(page["pageSawInit"], true);
  EXPECT_EQ(page["children"], json::array({
                                  {{"host", lumra::settings::panel_host}, {"init", false}, {"ipc", "undefined"}},
                                  {{"host", "foreign.test"}, {"init", false}, {"ipc", "undefined"}},
                              }));
  EXPECT_EQ(page["os"], "linux");
  // The key handed to `run` is the one the top frame finds in its channel object.
  EXPECT_EQ(page["key"], key);
  EXPECT_EQ(page["frozen"], true);
  EXPECT_EQ(page["stillThere"], true);
}

}  // namespace
