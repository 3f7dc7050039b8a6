// The built-in families, called as the gate calls them, in a real shell.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <test_support.hpp>

#include <webshell/events.hpp>

#include "families.hpp"
#include "family_harness.hpp"
#include "path_text.hpp"
#include "probe.hpp"

namespace {

using family_harness::call;
using family_harness::open_window;
using nlohmann::json;
using webshell::app;

// Runs `body` inside a shell whose pages carry the page API, then exits.
template <class Body>
void in_shell(Body body) {
  // The body runs inside the setup callback. A failed ASSERT in it returns from the body's own
  // lambda alone, so the exit request below is still made and the run can end rather than hang.
  int code = webshell::run(family_harness::config_with_page_api(), "test-key", [&](app& a) -> lumra::result<void> {
    body(a);
    a.request_exit(0);
    return {};
  });
  // The code is the one passed to request_exit, so another value means the shell did not start or
  // ended in some other way.
  EXPECT_EQ(code, 0);
}

// The comparison is on the whole vector, so adding, dropping or moving a family fails here until
// the list is changed with it.
TEST(families, are_registered_in_their_order_without_tray_and_the_channel_family_last) {
  in_shell([](app& a) {
    EXPECT_EQ(family_harness::family_names(a),
              (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image", "menu",
                                        "__channel__"}));
  });
}

TEST(app_family, answers_the_identity_and_declines_what_it_does_not_take) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    // A null bundle_type is an answer and not a refusal: the loop asks for ok() as well as for the
    // value.
    const std::vector<std::pair<std::string, json>> rows{
        {"name", "Webshell-test"},  {"version", "0.0.1"},     {"identifier", "test.webshell.probe"},
        {"shell_version", "0.1.0"}, {"bundle_type", nullptr}, {"supports_multiple_windows", true},
    };
    for (const auto& [command, expected] : rows) {
      auto got = call(a, *w, "app", command);
      EXPECT_TRUE(got.ok()) << command;
      EXPECT_EQ(got.value(), expected) << command;
    }
    auto added = call(a, *w, "app", "register_listener", json{{"event", "back-button"}, {"handler", 7}});
    EXPECT_TRUE(added.ok());
    auto removed = call(a, *w, "app", "remove_listener", json{{"event", "back-button"}, {"handler", 7}});
    EXPECT_TRUE(removed.ok());
    // The call leaves out `event` while `handler` is valid, so the error must name the missing
    // key. `reply` is asserted first because the next check reads the answer out of it.
    auto missing = call(a, *w, "app", "register_listener", json{{"handler", 7}});
    ASSERT_TRUE(missing.reply);
    EXPECT_EQ(missing.value(),
              "invalid args `event` for command `register_listener`: command register_listener missing required key "
              "event");
    // Not taken differs from refused. A refused command has a reply carrying an error, while a
    // command the family does not know, the empty one included, comes back with `taken` false.
    for (const char* other : {"app_hide", "default_window_icon", "set_app_theme", ""}) {
      EXPECT_FALSE(call(a, *w, "app", other).taken) << other;
    }
  });
}

// Page-side event log: every callback run is pushed to window.__events.
constexpr const char* register_page_handler = R"(
  window.__events = [];
  return window.__LUMRA_SHELL__.core.transformCallback((e) => window.__events.push(e));
)";

// A failed eval gives a null json, whose size is 0. The polling loops below therefore read it as
// "no events yet" and go on waiting instead of stopping on an error.
json page_events(WebKitWebView* view) {
  auto seen = probe::eval(view, "return window.__events;");
  return seen.ok() ? *seen : json();
}

TEST(event_family, delivers_to_listening_pages_and_native_listeners_until_unlisten) {
  in_shell([](app& a) {
    auto main = open_window(a, "main");
    ASSERT_TRUE(main.ok()) << main.error();
    auto other = open_window(a, "private-2");
    ASSERT_TRUE(other.ok()) << other.error();
    WebKitWebView* main_view = family_harness::view_of(*main);
    WebKitWebView* other_view = family_harness::view_of(*other);
    // The script returns the number that transformCallback gave the page's function. That number
    // goes back to the shell as `handler`, which is how a native event finds its function in the
    // page. Each of the two pages keeps its own log.
    auto main_handler = probe::eval(main_view, register_page_handler);
    auto other_handler = probe::eval(other_view, register_page_handler);
    ASSERT_TRUE(main_handler.ok() && other_handler.ok());

    auto listened =
        call(a, *main, "event", "listen", json{{"event", "lumra://update-progress"}, {"handler", *main_handler}});
    ASSERT_TRUE(listened.ok()) << listened.value();
    // The answer to `listen` is the listener's id. It comes back as `id` in the events delivered
    // to it, and `unlisten` needs it later.
    auto event_id = listened.value();
    ASSERT_TRUE(
        call(a, *other, "event", "listen", json{{"event", "lumra://update-progress"}, {"handler", *other_handler}})
            .ok());
    std::vector<json> native;
    // The listener writes to `native` by reference, so it has to be removed before this body ends;
    // unlisten_native below does that. An id of 0 is what a refused registration returns.
    std::uint64_t native_id =
        webshell::listen_native(a, "lumra://update-progress", [&](const json& p) { native.push_back(p); });
    EXPECT_NE(native_id, 0u);

    // From a worker, as a download reports its progress; then from a page.
    std::thread([a] {
      // This thread is blocked in join() while the worker emits, so emit_event has to return
      // without waiting for it. Joining before the next call also fixes the order: the progress
      // payload is sent before the payload 2.
      EXPECT_TRUE(
          webshell::emit_event(a, "lumra://update-progress", {{"received", 5}, {"total", 10}, {"percent", 50}}));
    }).join();
    // An emit from a page also reaches the page that sent it: "main" logs this payload itself as
    // its second event.
    ASSERT_TRUE(call(a, *main, "event", "emit", json{{"event", "lumra://update-progress"}, {"payload", 2}}).ok());
    // Only "main" hears what is sent to it.
    ASSERT_TRUE(call(a, *main, "event", "emit_to",
                     json{{"target", "main"}, {"event", "lumra://update-progress"}, {"payload", "to main"}})
                    .ok());

    // Three sends were made: the worker's progress, the 2 and "to main". "main" and the native
    // listener get all three, so both counts must reach 3 before the contents are compared.
    ASSERT_TRUE(probe::spin_until([&] { return page_events(main_view).size() == 3 && native.size() == 3; }));
    json expected_first = {{"event", "lumra://update-progress"},
                           {"id", event_id},
                           {"payload", {{"received", 5}, {"total", 10}, {"percent", 50}}}};
    auto main_seen = page_events(main_view);
    EXPECT_EQ(main_seen[0], expected_first);
    EXPECT_EQ(main_seen[1]["payload"], 2);
    EXPECT_EQ(main_seen[2]["payload"], "to main");
    // "private-2" stops at two events, the progress and the 2, because emit_to named another
    // target. The native list checked next does hold "to main", so a native listener hears
    // targeted events too.
    ASSERT_TRUE(probe::spin_until([&] { return page_events(other_view).size() == 2; }));
    EXPECT_EQ(native, (std::vector<json>{expected_first["payload"], 2, "to main"}));

    // Another window cannot remove "main"'s listener; "main" can.
    EXPECT_TRUE(
        call(a, *other, "event", "unlisten", json{{"event", "lumra://update-progress"}, {"eventId", event_id}}).ok());
    EXPECT_TRUE(
        call(a, *main, "event", "unlisten", json{{"event", "lumra://update-progress"}, {"eventId", event_id}}).ok());
    // Removal comes before the last emit, so that `native` staying at 3 shows the listener is
    // really gone.
    webshell::unlisten_native(a, native_id);
    EXPECT_TRUE(webshell::emit_event(a, "lumra://update-progress", json{{"last", true}}));
    // "private-2" still listens, and its count going from 2 to 3 proves that the last event was
    // delivered. Without this the unchanged counts below could simply mean that nothing had been
    // sent yet.
    ASSERT_TRUE(probe::spin_until([&] { return page_events(other_view).size() == 3; }));
    // The condition never holds, so this just lets 200 ms pass, giving a wrongly delivered event
    // time to arrive before the counts are read.
    probe::spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(page_events(main_view).size(), 3u);
    EXPECT_EQ(native.size(), 3u);
  });
}

TEST(event_family, listeners_end_with_their_page_and_their_window) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    auto other = open_window(a, "private-x");
    ASSERT_TRUE(other.ok()) << other.error();
    WebKitWebView* view = family_harness::view_of(*w);
    // Handlers 1, 2 and 3 stand for no function in any page. This part counts registrations and
    // sends nothing to them, so plain numbers are enough.
    ASSERT_TRUE(call(a, *w, "event", "listen", json{{"event", "ping"}, {"handler", 1}}).ok());
    ASSERT_TRUE(call(a, *w, "event", "listen", json{{"event", "pong"}, {"handler", 2}}).ok());
    ASSERT_TRUE(call(a, *other, "event", "listen", json{{"event", "ping"}, {"handler", 3}}).ok());
    EXPECT_EQ(webshell::detail::page_listener_count(a), 3u);
    webkit_web_view_reload(view);
    ASSERT_TRUE(probe::wait_for_load(view));
    // Of the three listeners the two belonging to "main" went with its old page, leaving the one
    // of "private-x". The count is read directly after the load, without polling, so the removal
    // must be done by then.
    EXPECT_EQ(webshell::detail::page_listener_count(a), 1u);
    // The reloaded page listens afresh and is heard.
    auto handler = probe::eval(view, register_page_handler);
    ASSERT_TRUE(handler.ok());
    // This brings the count back to 2, one listener for each window, which is where the drop to 1
    // after the close below starts from.
    ASSERT_TRUE(call(a, *w, "event", "listen", json{{"event", "ping"}, {"handler", *handler}}).ok());
    EXPECT_TRUE(webshell::emit_event(a, "ping", 1));
    ASSERT_TRUE(probe::spin_until([&] { return page_events(view).size() == 1; }));
    other->close();
    // Closing is awaited by polling because the listener need not be gone when close() returns.
    // The one that remains belongs to the reloaded page of "main".
    ASSERT_TRUE(probe::spin_until([&] { return webshell::detail::page_listener_count(a) == 1; }));
  });
}

TEST(event_family, refuses_bad_event_names) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    // Each name breaks the rule in its own way: empty, a space, a dot, a quote, and letters
    // outside ASCII. The page command, emit_event and listen_native must all refuse it, the last
    // two by returning false and 0.
    for (const char* name : {"", "with space", "dot.ted", "quote\"", "ünï"}) {
      auto got = call(a, *w, "event", "emit", json{{"event", name}});
      ASSERT_TRUE(got.reply) << name;
      EXPECT_FALSE(got.ok()) << name;
      EXPECT_EQ(got.value(), "invalid event name: use only ASCII letters, digits, `-`, `/`, `:` and `_`");
      EXPECT_FALSE(webshell::emit_event(a, name, nullptr)) << name;
      EXPECT_EQ(webshell::listen_native(a, name, [](const json&) {}), 0u) << name;
    }
    // Together these cover what is allowed: the third name alone has both letter cases, a digit
    // and the four punctuation characters `-`, `_`, `:` and `/`.
    for (const char* name : {"a", "lumra://update-progress", "A-b_c:d/9"})
      EXPECT_TRUE(webshell::is_valid_event_name(name));
    // Handler ids are unsigned 32-bit numbers, so -1 is refused while the arguments are read, with
    // a message naming the argument.
    auto no_handler = call(a, *w, "event", "listen", json{{"event", "x"}, {"handler", -1}});
    EXPECT_EQ(no_handler.value(),
              "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32");
    EXPECT_FALSE(call(a, *w, "event", "once").taken);
  });
}

TEST(path_text, follows_posix_path_rules) {
  using namespace webshell::detail;
  struct row {
    std::string path, normalized, dir, base, ext;
  };
  // Normalizing works on the text alone: `a/b/../../..` cancels a and b and keeps the third `..`,
  // while at the root a surplus `..` vanishes. A trailing slash survives, as in `/a/b/`. The
  // directory part is cut from the path as written, so `//a//b/` gives `//a`. A dot that opens the
  // name starts no extension, hence none for `.bashrc`, but `..a` has `.a` from its second dot.
  const std::vector<row> rows{
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"//a//b/", "/a/b/", "//a", "b", ""},
      {"/a/./b/../c", "/a/c", "/a/./b/..", "c", ""},
      {"a/b/../../..", "..", "a/b/../..", "..", ""},
      {"/../x", "/x", "/..", "x", ""},
      {"./", "./", ".", ".", ""},
      {"a/..", ".", "a", "..", ""},
      {"docs/index.html", "docs/index.html", "docs", "index.html", ".html"},
      {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz"},
      {"/home/u/.bashrc", "/home/u/.bashrc", "/home/u", ".bashrc", ""},
      {"name.", "name.", ".", "name.", "."},
      {"..a", "..a", ".", "..a", ".a"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(normalize_path(r.path), r.normalized) << r.path;
    EXPECT_EQ(dirname_of(r.path), r.dir) << r.path;
    EXPECT_EQ(basename_of(r.path, ""), r.base) << r.path;
    EXPECT_EQ(extname_of(r.path), r.ext) << r.path;
  }
  EXPECT_EQ(basename_of("/a/index.html", ".html"), "index");
  // A name that consists of nothing but the suffix is kept whole, since removing it would leave an
  // empty name.
  EXPECT_EQ(basename_of("/a/.html", ".html"), ".html");
  // The empty part is skipped and the slash that opens `/b/` does not restart the path: a, b, ..
  // and c reduce to `a/c`.
  EXPECT_EQ(join_paths({"a", "", "/b/", "../c"}), "a/c");
  EXPECT_EQ(join_paths({}), ".");
  EXPECT_EQ(join_paths({"/", ".."}), "/");
  // Unlike joining, resolving starts over at an absolute part. `/b` discards both `a` and the
  // working directory, then `c/` is added and `d/..` cancels out, leaving `/b/c` without a
  // trailing slash.
  EXPECT_EQ(resolve_paths({"a", "/b", "c/", "./d/.."}, "/cwd"), "/b/c");
  EXPECT_EQ(resolve_paths({"x/y"}, "/cwd"), "/cwd/x/y");
  // With no parts the working directory itself is the answer, whereas join_paths gives `.` for an
  // empty list.
  EXPECT_EQ(resolve_paths({}, "/cwd"), "/cwd");
  EXPECT_EQ(resolve_paths({"/", ".."}, "/cwd"), "/");
}

TEST(path_family, resolves_base_directories_and_keeps_sub_paths_inside) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    const std::string data = g_get_user_data_dir();
    // Expected values come from GLib's own directory functions, so the rows hold whatever the home
    // or XDG settings of the machine are. The App directories add the identifier from the test
    // configuration. A sub path may contain `..` as long as it ends inside: `a/..` gives the base
    // directory itself.
    const std::vector<std::pair<json, json>> ok_rows{
        {{{"directory", "Home"}}, g_get_home_dir()},
        {{{"directory", "Temp"}}, g_get_tmp_dir()},
        {{{"directory", "Runtime"}}, g_get_user_runtime_dir()},
        {{{"directory", "Cache"}}, g_get_user_cache_dir()},
        {{{"directory", "AppData"}}, data + "/test.webshell.probe"},
        {{{"directory", "AppConfig"}, {"path", "a/./b//c.json"}},
         std::string(g_get_user_config_dir()) + "/test.webshell.probe/a/b/c.json"},
        {{{"directory", "AppData"}, {"path", "a/../b"}}, data + "/test.webshell.probe/b"},
        {{{"directory", "AppData"}, {"path", "a/.."}}, data + "/test.webshell.probe"},
    };
    for (const auto& [args, expected] : ok_rows) {
      auto got = call(a, *w, "path", "resolve_directory", args);
      EXPECT_TRUE(got.ok()) << args;
      EXPECT_EQ(got.value(), expected) << args;
    }
    // What counts is where the path ends up: `a/../../b` enters `a`, leaves it again and then
    // leaves the base, so it is refused like `../other`. An absolute sub path is refused too and
    // does not replace the base. The last row fails earlier, on the type of the argument.
    const std::vector<std::pair<json, std::string>> refused{
        {{{"directory", "AppData"}, {"path", "../other"}}, "path must stay inside the `AppData` directory"},
        {{{"directory", "AppData"}, {"path", "a/../../b"}}, "path must stay inside the `AppData` directory"},
        {{{"directory", "Home"}, {"path", "/etc/passwd"}}, "path must stay inside the `Home` directory"},
        {{{"directory", "Nowhere"}}, "unknown base directory `Nowhere`"},
        {{{"directory", 3}},
         "invalid args `directory` for command `resolve_directory`: invalid type: integer `3`, expected a string"},
    };
    for (const auto& [args, expected] : refused) {
      auto got = call(a, *w, "path", "resolve_directory", args);
      ASSERT_TRUE(got.reply) << args;
      EXPECT_FALSE(got.ok()) << args;
      EXPECT_EQ(got.value(), expected) << args;
    }
    EXPECT_EQ(call(a, *w, "path", "join", json{{"paths", {"a", "b"}}}).value(), "a/b");
    EXPECT_EQ(call(a, *w, "path", "is_absolute", json{{"path", "/x"}}).value(), true);
    EXPECT_EQ(call(a, *w, "path", "basename", json{{"path", "/x/y.txt"}, {"ext", ".txt"}}).value(), "y");
    // GLib returns a newly allocated string here, and g_autofree releases it at the end of the
    // body.
    g_autofree gchar* cwd = g_get_current_dir();
    EXPECT_EQ(call(a, *w, "path", "resolve", json{{"paths", {"q"}}}).value(), std::string(cwd) + "/q");
    // A raw bytes payload has no keys to look up, so the answer is an argument error whatever the
    // two bytes are.
    auto bytes = call(a, *w, "path", "dirname", webshell::byte_buffer{1, 2});
    EXPECT_EQ(bytes.value(),
              "invalid args `path` for command `dirname`: command dirname expected a value for key path but the IPC "
              "call used a bytes payload");
    EXPECT_FALSE(call(a, *w, "path", "sep").taken);
  });
}

TEST(window_family, answers_queries_on_the_caller_or_the_labelled_window) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    auto other = open_window(a, "lumra-battle-1", true);
    ASSERT_TRUE(other.ok()) << other.error();
    // Queries go through "main" as the caller. Without a `label` they are about the caller's own
    // window; with one, about the window named. Each use also expects success, so refused and
    // declined commands below go through `call` directly.
    auto q = [&](const std::string& command, json args = json::object()) {
      auto got = call(a, *w, "window", command, std::move(args));
      EXPECT_TRUE(got.ok()) << command << " " << got.value();
      return got.value();
    };
    // "lumra-battle-1" was opened second but is listed first, so the answer does not follow the
    // order of opening.
    EXPECT_EQ(q("get_all_windows"), (json{"lumra-battle-1", "main"}));
    EXPECT_EQ(q("title"), "family main");
    EXPECT_EQ(q("title", {{"label", "lumra-battle-1"}}), "family lumra-battle-1");
    EXPECT_EQ(q("scale_factor"), 1);
    EXPECT_EQ(q("inner_size"), (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(q("is_maximized"), false);
    EXPECT_EQ(q("is_maximized", {{"label", "lumra-battle-1"}}), true);
    EXPECT_EQ(q("is_visible"), true);
    EXPECT_EQ(q("is_decorated"), true);
    EXPECT_EQ(q("is_resizable"), true);
    EXPECT_EQ(q("is_closable"), true);
    EXPECT_EQ(q("is_enabled"), true);
    EXPECT_EQ(q("is_fullscreen"), false);
    EXPECT_EQ(q("is_minimized"), false);
    EXPECT_EQ(q("is_always_on_top"), false);
    // Which window has the focus depends on the display the test runs on, so just the type of the
    // answer is checked.
    EXPECT_TRUE(q("is_focused").is_boolean());
    EXPECT_EQ(q("theme"), "light");
    json screen = {{"x", 0}, {"y", 0}};
    json monitor = q("primary_monitor");
    // This ties the test to a display of 1280x800 with scale 1 and a single monitor. The other
    // monitor queries must then return the very same object.
    EXPECT_EQ(monitor["size"], (json{{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(monitor["position"], screen);
    EXPECT_EQ(monitor["scaleFactor"], 1);
    EXPECT_EQ(q("current_monitor"), monitor);
    EXPECT_EQ(q("available_monitors"), json::array({monitor}));
    EXPECT_EQ(q("monitor_from_point", {{"x", 10}, {"y", 10}}), monitor);
    // x 5000 lies beyond the 1280 pixel wide screen. A point on no monitor is answered with null,
    // not with an error.
    EXPECT_EQ(q("monitor_from_point", {{"x", 5000}, {"y", 10}}), nullptr);
    json cursor = q("cursor_position");
    EXPECT_TRUE(cursor["x"].is_number() && cursor["y"].is_number());
    json outer = q("outer_size");
    // The outer size may include a frame around the content, so it is compared as a lower bound
    // against the inner 640x480.
    EXPECT_GE(outer["width"].get<int>(), 640);
    EXPECT_GE(outer["height"].get<int>(), 480);
    EXPECT_TRUE(q("inner_position").contains("x"));
    EXPECT_TRUE(q("outer_position").contains("y"));

    // Changes made by GTK calls show in the next answers.
    w->run_with_web_view([](WebKitWebView* view) {
      // These calls go straight to the GTK window, past the shell's own handle. The checks after
      // them pass only if the family reads the window's current state rather than the options it
      // was built with.
      auto* gtk = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
      gtk_window_set_decorated(gtk, FALSE);
      gtk_window_set_deletable(gtk, FALSE);
      gtk_window_set_title(gtk, "renamed");
    });
    w->set_size({500, 400});
    // A new size takes effect once GTK has processed the resize, so the query is repeated until it
    // reports 500x400.
    ASSERT_TRUE(probe::spin_until([&] { return q("inner_size") == json{{"width", 500}, {"height", 400}}; }));
    EXPECT_EQ(q("is_decorated"), false);
    EXPECT_EQ(q("is_closable"), false);
    EXPECT_EQ(q("title"), "renamed");

    auto missing = call(a, *w, "window", "title", json{{"label", "nobody"}});
    EXPECT_EQ(missing.value(), "window `nobody` not found");
    // Declined commands include real window actions such as `close` and `set_title`. That sets
    // them apart from the unknown label above, where the command is taken and answered with an
    // error.
    for (const char* declined : {"activity_name", "scene_identifier", "close", "set_title", "center"}) {
      EXPECT_FALSE(call(a, *w, "window", declined).taken) << declined;
    }
  });
}

TEST(window_family, toggles_maximize_and_reports_fullscreen_of_a_window_no_manager_handles) {
  // Xvfb runs no window manager, which is what carries out maximize and full
  // screen on a mapped window; on an unmapped one GDK applies them itself.
  in_shell([](app& a) {
    webshell::window_options options;
    options.label = "main";
    options.visible = false;
    auto w = a.build_window(options);
    ASSERT_TRUE(w.ok());
    // Realizing creates the GDK window without showing it. The window stays unmapped, which is the
    // case where GDK applies the states itself, but now has something to apply them to.
    w->run_with_web_view([](WebKitWebView* view) { gtk_widget_realize(gtk_widget_get_toplevel(GTK_WIDGET(view))); });
    auto state = [&](const char* query) { return call(a, *w, "window", query).value(); };
    EXPECT_EQ(state("is_visible"), false);
    EXPECT_TRUE(call(a, *w, "window", "internal_toggle_maximize").ok());
    // Each state is awaited before the next toggle, so the second call starts from a maximized
    // window and must turn it back.
    ASSERT_TRUE(probe::spin_until([&] { return state("is_maximized") == true; }));
    EXPECT_TRUE(call(a, *w, "window", "internal_toggle_maximize").ok());
    ASSERT_TRUE(probe::spin_until([&] { return state("is_maximized") == false; }));
    w->set_fullscreen(true);
    ASSERT_TRUE(probe::spin_until([&] { return state("is_fullscreen") == true; }));
    // A window that cannot be resized is not maximized by the toggle.
    w->run_with_web_view([](WebKitWebView* view) {
      gtk_window_set_resizable(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), FALSE);
    });
    EXPECT_EQ(state("is_maximizable"), false);
    // The call still succeeds on a window that cannot be resized; it just changes nothing.
    EXPECT_TRUE(call(a, *w, "window", "internal_toggle_maximize").ok());
    // A change that must not happen cannot be waited for, so 200 ms are allowed to pass before the
    // state is read.
    probe::spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(state("is_maximized"), false);
  });
}

TEST(webview_family, lists_web_views_and_reports_their_place_in_the_window) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(call(a, *w, "webview", "get_all_webviews").value(),
              (json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
    // Without a menu bar the web view fills the window from its top left corner. The menu bar test
    // further down expects y to become greater than 0.
    EXPECT_EQ(call(a, *w, "webview", "webview_position").value(), (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(call(a, *w, "webview", "webview_size").value(), (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(call(a, *w, "webview", "webview_size", json{{"label", "gone"}}).value(), "window `gone` not found");
    for (const char* declined : {"print", "create_webview_window", "set_webview_zoom", "webview_close"}) {
      EXPECT_FALSE(call(a, *w, "webview", declined).taken) << declined;
    }
  });
}

}  // namespace

namespace images {

using webshell::byte_buffer;

// A 3x2 image with distinct, partly transparent pixels, encoded as `type`.
byte_buffer encoded(const char* type, bool alpha) {
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, 3, 2);
  // A row in a pixbuf may be longer than its pixels: three RGB pixels take 9 bytes, but rows are
  // padded for alignment. Stepping by the row stride instead of 9 keeps the second row in its
  // place.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = alpha ? 4 : 3;
  guint8* px = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      guint8* p = px + y * stride + x * channels;
      // Red is 0, 40 or 80 by column, green 0 or 100 by row, and alpha 60, 120 or 180 by column.
      // Swapped rows, columns or channels therefore show up in a comparison. A new pixbuf is not
      // cleared, so every channel has to be written.
      p[0] = static_cast<guint8>(40 * x);
      p[1] = static_cast<guint8>(100 * y);
      p[2] = 200;
      if (alpha) p[3] = static_cast<guint8>(60 + 60 * x);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // The first null is the error pointer and the second ends the list of encoder options. The
  // buffer is allocated by the call, so its bytes are copied out before g_free releases it.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  byte_buffer out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

// The same pixel formulas as in `encoded`, packed without row padding: 3 x 2 pixels of 4 bytes
// give 24. A change to one function has to be made in the other.
byte_buffer expected_rgba() {
  byte_buffer out;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      out.insert(out.end(), {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(100 * y), 200,
                             static_cast<std::uint8_t>(60 + 60 * x)});
    }
  }
  return out;
}

}  // namespace images

TEST(image_family, makes_images_from_pixels_bytes_and_files_and_closes_them) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    // Pixels come back as a bytes reply and not as JSON, so the kind of the reply is checked too.
    // Without a reply the helper returns an empty buffer, which fails the comparison in the
    // caller.
    auto rgba_of = [&](const json& rid) {
      auto got = call(a, *w, "image", "rgba", json{{"rid", rid}});
      EXPECT_TRUE(got.reply && got.reply->what == webshell::command_reply::kind::ok_bytes);
      return got.reply ? got.reply->bytes : webshell::byte_buffer{};
    };
    auto size_of = [&](const json& rid) { return call(a, *w, "image", "size", json{{"rid", rid}}).value(); };

    auto made = call(a, *w, "image", "new", json{{"rgba", images::expected_rgba()}, {"width", 3}, {"height", 2}});
    ASSERT_TRUE(made.ok()) << made.value();
    EXPECT_EQ(size_of(made.value()), (json{{"width", 3}, {"height", 2}}));
    EXPECT_EQ(rgba_of(made.value()), images::expected_rgba());

    auto png = call(a, *w, "image", "from_bytes", json{{"bytes", images::encoded("png", true)}});
    ASSERT_TRUE(png.ok()) << png.value();
    EXPECT_NE(png.value(), made.value());
    // PNG is lossless, so the pixels must come back byte for byte, with their partial alpha.
    EXPECT_EQ(rgba_of(png.value()), images::expected_rgba());
    // An image without alpha comes out opaque.
    auto opaque = call(a, *w, "image", "from_bytes", json{{"bytes", images::encoded("png", false)}});
    ASSERT_TRUE(opaque.ok()) << opaque.value();
    auto opaque_px = rgba_of(opaque.value());
    // 24 bytes are 3 x 2 pixels of 4, although the source had three channels. Bytes 3 and 23 are
    // the alpha of the first and the last pixel.
    ASSERT_EQ(opaque_px.size(), 24u);
    EXPECT_EQ(opaque_px[3], 255);
    EXPECT_EQ(opaque_px[23], 255);
    auto jpeg = call(a, *w, "image", "from_bytes", json{{"bytes", images::encoded("jpeg", false)}});
    ASSERT_TRUE(jpeg.ok()) << jpeg.value();
    // JPEG is lossy, so the size is compared and the pixels are not.
    EXPECT_EQ(size_of(jpeg.value()), (json{{"width", 3}, {"height", 2}}));

    const std::string dir = test_support::make_temp_dir("images");
    const std::string file = dir + "/icon.png";
    auto png_bytes = images::encoded("png", true);
    // The string is built from a range because PNG data contains zero bytes, at which a C string
    // would end.
    test_support::write_file(file, std::string(png_bytes.begin(), png_bytes.end()));
    auto from_file = call(a, *w, "image", "from_path", json{{"path", file}});
    ASSERT_TRUE(from_file.ok()) << from_file.value();
    EXPECT_EQ(rgba_of(from_file.value()), images::expected_rgba());

    const std::string fifo = dir + "/pipe.png";
    // Opening a pipe for reading normally blocks until a writer appears, and /dev/zero never ends.
    // Both must be turned away by their file type before any attempt to read them whole.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test_support::write_file(dir + "/junk.png", "not an image");
    // The NUL row starts with the path of a real image. A C function would stop at the NUL and
    // open icon.png, so the full path has to be checked first. The zero byte is built with a
    // length because a plain literal would end there.
    const std::vector<std::pair<json, std::string>> refused{
        {{{"path", dir}}, "not a regular file: " + dir},
        {{{"path", fifo}}, "not a regular file: " + fifo},
        {{{"path", "/dev/zero"}}, "not a regular file: /dev/zero"},
        {{{"path", dir + "/missing.png"}}, "No such file or directory (os error 2)"},
        {{{"path", file + std::string(1, '\0') + ".txt"}}, "path contains a NUL byte"},
    };
    for (const auto& [args, expected] : refused) {
      auto got = call(a, *w, "image", "from_path", args);
      ASSERT_TRUE(got.reply) << args;
      EXPECT_FALSE(got.ok()) << args;
      EXPECT_EQ(got.value(), expected) << args;
    }
    for (const auto& bad : {call(a, *w, "image", "from_path", json{{"path", dir + "/junk.png"}}),
                            call(a, *w, "image", "from_bytes", json{{"bytes", {1, 2, 3}}})}) {
      ASSERT_TRUE(bad.reply);
      EXPECT_FALSE(bad.ok());
      // The wording comes from the image decoder and may vary, so any non-empty text will do.
      EXPECT_TRUE(bad.value().is_string() && !bad.value().get<std::string>().empty());
    }
    // One pixel takes 4 bytes, so 2 x 1 needs 8 and the 4 given are too few. The size is checked
    // against the data before an image is made.
    EXPECT_EQ(call(a, *w, "image", "new", json{{"rgba", {1, 2, 3, 4}}, {"width", 2}, {"height", 1}}).value(),
              "the RGBA data has 4 bytes, but a 2x1 image needs 8");
    EXPECT_EQ(call(a, *w, "image", "from_bytes", json{{"bytes", {1, 256}}}).value(),
              "invalid args `bytes` for command `from_bytes`: invalid value: integer `256`, expected u8");

    // Closed resources are gone, and an id is not reused.
    EXPECT_TRUE(call(a, *w, "resources", "close", json{{"rid", made.value()}}).ok());
    const std::string gone = "resource id " + made.value().dump() + " not found";
    // For a closed id the helper returns the error text in place of a size. A second close gives
    // the same error rather than succeeding silently.
    EXPECT_EQ(size_of(made.value()), gone);
    EXPECT_EQ(call(a, *w, "resources", "close", json{{"rid", made.value()}}).value(), gone);
    auto next = call(a, *w, "image", "new", json{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    // The closed id was the first one handed out. A new image gets a number above the latest id
    // instead, so a page holding the old number cannot reach someone else's resource.
    EXPECT_GT(next.value().get<std::uint32_t>(), from_file.value().get<std::uint32_t>());
    EXPECT_FALSE(call(a, *w, "resources", "open").taken);
  });
}

namespace menus {

// The labels of a GTK menu shell's items, with a submenu's labels after its own.
json labels(GtkWidget* shell) {
  // A submenu becomes a pair of its label and its own list, as in ["View", ["Toggle Full
  // Screen"]], and a separator becomes "-". The recursion lets a single comparison cover a whole
  // menu tree.
  json out = json::array();
  // The list is a fresh copy, and freeing it leaves the widgets alone, as they belong to the menu.
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* item = GTK_MENU_ITEM(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.push_back("-");
      continue;
    }
    json entry = gtk_menu_item_get_label(item);
    if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) entry = json::array({entry, labels(sub)});
    out.push_back(entry);
  }
  return out;
}

// The returned item is borrowed from the menu and stays valid while the menu keeps it. An index
// past the end gives null.
GtkMenuItem* item_at(GtkWidget* shell, guint index) {
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(shell));
  return GTK_MENU_ITEM(g_list_nth_data(children, index));
}

}  // namespace menus

TEST(menu_family, keeps_a_model_of_menus_and_items) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    // This helper does not expect success, because refused and declined commands pass through it
    // as well; `make` adds that check for creations.
    auto menu = [&](const std::string& command, json args = json::object()) {
      return call(a, *w, "menu", command, args);
    };
    auto make = [&](const std::string& kind, json options) {
      auto got = menu("new", {{"kind", kind}, {"options", options}});
      EXPECT_TRUE(got.ok()) << got.value();
      return got.value();
    };
    // Creating an item returns the pair [resource id, id]. When items are handed to a menu they
    // are named by [resource id, kind] instead, as in the `items` option further down.
    json open = make("MenuItem", {{"id", "open"}, {"text", "&Open"}, {"accelerator", "CmdOrCtrl+O"}});
    json wrap = make("Check", {{"text", "Wrap"}, {"checked", true}});
    json sep = make("Predefined", {{"item", "Separator"}});
    json sub = make("Submenu", {{"text", "View"}, {"items", {{wrap[0], "Check"}}}});
    json top = make("Menu", {{"items", {{open[0], "MenuItem"}, {sub[0], "Submenu"}}}});
    EXPECT_EQ(open[1], "open");
    EXPECT_EQ(wrap[1], wrap[0].dump());  // without an id of its own, the resource id names it

    json m = top[0];
    // Answers describe an item by three values, resource id, id and kind, which this builds from
    // what `make` returned.
    auto ref = [](const json& made, const char* kind) { return json::array({made[0], made[1], kind}); };
    EXPECT_EQ(menu("items", {{"rid", m}}).value(), json::array({ref(open, "MenuItem"), ref(sub, "Submenu")}));
    EXPECT_TRUE(menu("prepend", {{"rid", m}, {"items", {{sep[0], "Predefined"}}}}).ok());
    // `items` is a single pair here, not a list of pairs, and is accepted too. Position 1 equals
    // the number of items in "View", so inserting at the end is allowed. "open" now sits in two
    // menus at once.
    EXPECT_TRUE(menu("insert", {{"rid", sub[0]}, {"items", {open[0], "MenuItem"}}, {"position", 1}}).ok());
    EXPECT_EQ(menu("get", {{"rid", m}, {"id", "open"}}).value(), ref(open, "MenuItem"));
    EXPECT_EQ(menu("get", {{"rid", m}, {"id", "nope"}}).value(), nullptr);
    // After the prepend the menu holds separator, "open", "View", so position 0 is the separator.
    // Removing answers with the item taken out, or with null when the position does not exist.
    EXPECT_EQ(menu("remove_at", {{"rid", m}, {"position", 0}}).value(), ref(sep, "Predefined"));
    EXPECT_EQ(menu("remove_at", {{"rid", m}, {"position", 9}}).value(), nullptr);
    EXPECT_TRUE(menu("remove", {{"rid", m}, {"item", {open[0], "MenuItem"}}}).ok());
    // The first removal took "open" out of this menu, so repeating it is an error even though the
    // item still exists and is still in "View".
    EXPECT_EQ(menu("remove", {{"rid", m}, {"item", {open[0], "MenuItem"}}}).value(), "the item is not in this menu");
    EXPECT_TRUE(menu("append", {{"rid", m}, {"items", {{open[0], "MenuItem"}}}}).ok());
    EXPECT_EQ(menu("items", {{"rid", m}}).value(), json::array({ref(sub, "Submenu"), ref(open, "MenuItem")}));

    EXPECT_EQ(menu("text", {{"rid", open[0]}}).value(), "&Open");
    EXPECT_TRUE(menu("set_text", {{"rid", open[0]}, {"text", "Open…"}}).ok());
    EXPECT_EQ(menu("text", {{"rid", open[0]}}).value(), "Open…");
    EXPECT_EQ(menu("is_enabled", {{"rid", open[0]}}).value(), true);
    EXPECT_TRUE(menu("set_enabled", {{"rid", open[0]}, {"enabled", false}}).ok());
    EXPECT_EQ(menu("is_enabled", {{"rid", open[0]}}).value(), false);
    EXPECT_EQ(menu("is_checked", {{"rid", wrap[0]}}).value(), true);
    EXPECT_TRUE(menu("set_checked", {{"rid", wrap[0]}, {"checked", false}}).ok());
    EXPECT_EQ(menu("is_checked", {{"rid", wrap[0]}}).value(), false);
    EXPECT_EQ(menu("is_checked", {{"rid", open[0]}}).value(), "resource id " + open[0].dump() + " is not a check item");
    // Null is a valid value here, unlike a missing argument, and is accepted for an item that was
    // made with an accelerator.
    EXPECT_TRUE(menu("set_accelerator", {{"rid", open[0]}, {"accelerator", nullptr}}).ok());

    // Nesting a menu in itself would make a tree without an end, so it is refused when the item is
    // added. The last row has no items to add and still fails, because the target is looked up
    // regardless.
    const std::vector<std::pair<json, std::string>> refused{
        {{{"rid", m}, {"items", {{m, "Menu"}}}}, "a menu cannot be an item of another menu"},
        {{{"rid", sub[0]}, {"items", {{sub[0], "Submenu"}}}}, "a submenu cannot be an item of itself"},
        {{{"rid", wrap[0]}, {"items", {{open[0], "MenuItem"}}}}, "resource id " + wrap[0].dump() + " holds no items"},
        {{{"rid", 99999}, {"items", json::array()}}, "resource id 99999 not found"},
    };
    for (const auto& [args, expected] : refused) EXPECT_EQ(menu("append", args).value(), expected) << args;
    // The menu holds two items, so 2 would be the last valid position. The position is checked
    // even though there is nothing to insert.
    EXPECT_EQ(menu("insert", {{"rid", m}, {"items", json::array()}, {"position", 3}}).value(),
              "position 3 is past the end of the menu");
    // A submenu cannot go into a submenu inside it.
    json inner = make("Submenu", {{"text", "Inner"}});
    EXPECT_TRUE(menu("append", {{"rid", sub[0]}, {"items", {{inner[0], "Submenu"}}}}).ok());
    // "Inner" is already inside "View", so putting "View" into it would close a loop. Comparing
    // the two ids directly would miss this; the check has to look through nested submenus.
    EXPECT_EQ(menu("append", {{"rid", inner[0]}, {"items", {{sub[0], "Submenu"}}}}).value(),
              "a submenu cannot be an item of itself");
    EXPECT_EQ(menu("new", {{"kind", "Tray"}}).value(), "unknown menu kind `Tray`");
    EXPECT_EQ(menu("new", {{"kind", "Predefined"}, {"options", {{"item", "Launch"}}}}).value(),
              "unknown predefined menu item `Launch`");
    for (const char* declined :
         {"set_icon", "set_as_app_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
      EXPECT_FALSE(menu(declined, {{"rid", m}}).taken) << declined;
    }
  });
}

TEST(menu_family, pops_up_menus_whose_items_call_back_the_page_and_shows_menu_bars) {
  in_shell([](app& a) {
    auto w = open_window(a, "main");
    ASSERT_TRUE(w.ok()) << w.error();
    WebKitWebView* view = family_harness::view_of(*w);
    auto handler = probe::eval(view, register_page_handler);
    ASSERT_TRUE(handler.ok());
    auto menu = [&](const std::string& command, json args = json::object()) {
      return call(a, *w, "menu", command, args);
    };
    // The page's function number is passed when the item is created. Activating the item then
    // calls that function with the item's id, "say".
    json item =
        menu("new", {{"kind", "MenuItem"}, {"options", {{"id", "say"}, {"text", "Say"}}}, {"handler", *handler}})
            .value();
    json check = menu("new", {{"kind", "Check"}, {"options", {{"text", "Mark"}}}}).value();
    json top =
        menu("new", {{"kind", "Menu"}, {"options", {{"items", {{item[0], "MenuItem"}, {check[0], "Check"}}}}}}).value();

    ASSERT_TRUE(menu("popup", {{"rid", top[0]}, {"at", {{"x", 20}, {"y", 30}}}}).ok());
    // The popup is found through the web view it is attached to. This list belongs to GTK and must
    // not be freed, unlike the one from gtk_container_get_children.
    GList* attached = gtk_menu_get_for_attach_widget(GTK_WIDGET(view));
    ASSERT_NE(attached, nullptr);
    GtkWidget* shown = GTK_WIDGET(g_list_last(attached)->data);
    EXPECT_EQ(menus::labels(shown), (json{"Say", "Mark"}));
    // Activating from code stands in for a user's click on the first and then the second item.
    gtk_menu_item_activate(menus::item_at(shown, 0));
    gtk_menu_item_activate(menus::item_at(shown, 1));
    // The log must equal exactly ["say"]: "Mark" was also activated but has no handler, so it
    // sends nothing to the page. Its effect is the check mark, which the model reports next.
    ASSERT_TRUE(probe::spin_until([&] { return page_events(view) == json::array({"say"}); }));
    EXPECT_EQ(menu("is_checked", {{"rid", check[0]}}).value(), true);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
    // Once closed, the popup is detached from the web view and the lookup gives null. `shown` must
    // not be used after this point.
    ASSERT_TRUE(probe::spin_until([&] { return gtk_menu_get_for_attach_widget(GTK_WIDGET(view)) == nullptr; }));

    // The default menu as the window's menu bar, which follows later changes.
    json bar_menu = menu("create_default").value();
    ASSERT_TRUE(menu("set_as_window_menu", {{"rid", bar_menu[0]}}).ok());
    GtkWidget* top_widget = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The bar is looked up anew on each call, so the labels are those of the bar attached at that
    // moment, even if a change to the model has replaced the widget. Without a bar the result is a
    // null json.
    auto bar_labels = [&] {
      GtkWidget* bar = GTK_WIDGET(g_object_get_data(G_OBJECT(top_widget), "lumra-menu-bar"));
      return bar != nullptr ? menus::labels(bar) : json();
    };
    EXPECT_EQ(bar_labels(), json::parse(R"([["File", ["Close Window"]],
                                            ["Edit", ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"]],
                                            ["View", ["Toggle Full Screen"]],
                                            ["Window", ["Minimize", "Maximize"]]])"));
    ASSERT_TRUE(menu("append", {{"rid", bar_menu[0]}, {"items", {{item[0], "MenuItem"}}}}).ok());
    ASSERT_TRUE(menu("set_text", {{"rid", item[0]}, {"text", "Speak"}}).ok());
    // Neither the append nor the rename was followed by another set_as_window_menu. Finding
    // "Speak" at the end shows that both reached the bar already on display.
    EXPECT_EQ(bar_labels().back(), "Speak");
    // The web view now sits below the bar, and still loads and runs pages.
    ASSERT_TRUE(
        probe::spin_until([&] { return call(a, *w, "webview", "webview_position").value()["y"].get<int>() > 0; }));
    EXPECT_EQ(probe::eval(view, "return 1 + 1;").value(), 2);
    // The id exists but belongs to a single item, so the error is about its kind and not about a
    // missing resource.
    EXPECT_EQ(menu("set_as_window_menu", {{"rid", item[0]}}).value(),
              "resource id " + item[0].dump() + " is not a menu");
  });
}
