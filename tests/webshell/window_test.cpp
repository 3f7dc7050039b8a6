// Window attributes as the X server sees them, and window events.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "probe.hpp"

namespace {

using webshell::app;

// Holds plain copies, so the checks can run after the window and its X resources are gone.
struct x_view {
  std::string title;
  bool has_min = false;
  int min_width = 0;
  int min_height = 0;
  std::set<std::string> net_wm_state;
  int default_width = 0;
  int default_height = 0;
  bool icon = false;
  std::vector<std::uint8_t> icon_pixel;  // (3, 5)
};

// Needs a window that is realized on an X11 display: before that there is no native window to ask.
// The title, default size and icon come from GTK, the size hints and state from the X server.
x_view read_window(GtkWindow* gtk) {
  x_view out;
  out.title = gtk_window_get_title(gtk);
  gtk_window_get_default_size(gtk, &out.default_width, &out.default_height);
  if (GdkPixbuf* icon = gtk_window_get_icon(gtk)) {
    out.icon = gdk_pixbuf_get_width(icon) == 32 && gdk_pixbuf_get_height(icon) == 32 &&
               gdk_pixbuf_get_has_alpha(icon) && gdk_pixbuf_get_n_channels(icon) == 4;
    // Goes down five rows by the stride, which may include padding, and then three pixels of four
    // bytes to the right.
    const guint8* px = gdk_pixbuf_read_pixels(icon) + 5 * gdk_pixbuf_get_rowstride(icon) + 3 * 4;
    out.icon_pixel.assign(px, px + 4);
  }
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
  Window xid = GDK_WINDOW_XID(native);
  XSizeHints hints{};
  long supplied = 0;
  // The minimum fields mean something only when the hints could be read and the PMinSize flag is
  // set.
  if (XGetWMNormalHints(display, xid, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
    out.has_min = true;
    out.min_width = hints.min_width;
    out.min_height = hints.min_height;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length of 64 counts 32-bit units, so up to 64 atoms are read, starting at offset 0.
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands over 32-bit format items as an array of longs, whatever the size of a long, so
    // they can be read as atoms directly.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      out.net_wm_state.insert(name);
      XFree(name);
    }
    // The property data and each atom name are allocated by Xlib and have to be given back with
    // XFree.
    XFree(data);
  }
  return out;
}

TEST(window_builder, sets_title_sizes_maximized_state_and_the_default_icon) {
  x_view seen;
  bool mapped = false;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    options.title = "کوشکِ اندیشه";
    options.inner_size = {1024, 700};
    options.min_inner_size = webshell::logical_size{480, 360};
    options.maximized = true;
    auto built = a.build_window(options);
    if (!built.ok()) return lumra::fail(built.error());
    built.value().run_with_web_view([&](WebKitWebView* view) {
      auto* gtk = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
      // The setup step itself runs inside the loop, so the window can be mapped only if events are
      // handled here, before the step returns.
      mapped = probe::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)) != FALSE; });
      // Skipped for a window that never appeared; the assertion on `mapped` then stops the test
      // before the empty values are compared.
      if (mapped) seen = read_window(gtk);
    });
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(seen.title, "کوشکِ اندیشه");
  // This is the default size, not the current one: a maximized window must still remember the 1024
  // by 700 it was given.
  EXPECT_EQ(seen.default_width, 1024);
  EXPECT_EQ(seen.default_height, 700);
  EXPECT_TRUE(seen.has_min);
  EXPECT_EQ(seen.min_width, 480);
  EXPECT_EQ(seen.min_height, 360);
  EXPECT_TRUE(seen.net_wm_state.contains("_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_TRUE(seen.net_wm_state.contains("_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_TRUE(seen.icon);
  // Straight alpha goes in unchanged: no premultiplication on the way.
  EXPECT_EQ(seen.icon_pixel, (std::vector<std::uint8_t>{24, 40, 200, 128}));
}

TEST(window_builder, a_hidden_window_is_not_mapped_until_shown) {
  // Starts as true, so the test fails if the action below never runs.
  bool mapped_before = true;
  bool mapped_after = false;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "quiet";
    options.visible = false;
    auto built = a.build_window(options);
    if (!built.ok()) return lumra::fail(built.error());
    auto w = built.value();
    w.run_with_web_view([&](WebKitWebView* view) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      // The condition never holds, so this handles events for the full 300 ms and gives a window
      // that was going to appear the time to do so.
      probe::spin_until([] { return false; }, std::chrono::milliseconds(300));
      mapped_before = gtk_widget_get_mapped(top) != FALSE;
      w.show();
      mapped_after = probe::spin_until([&] { return gtk_widget_get_mapped(top) != FALSE; });
    });
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(mapped_before);
  EXPECT_TRUE(mapped_after);
}

TEST(window_events, close_reports_close_requested_then_destroyed) {
  std::vector<webshell::window_event_kind> events;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    auto built = a.build_window(options);
    if (!built.ok()) return lumra::fail(built.error());
    auto w = built.value();
    // Other kinds of events may arrive in between; only the two whose order matters here are kept.
    w.on_event([&](const webshell::window_event& e) {
      if (e.kind == webshell::window_event_kind::close_requested || e.kind == webshell::window_event_kind::destroyed) {
        events.push_back(e.kind);
      }
    });
    w.close();
    // The close takes effect at a later turn; asking again meanwhile is harmless.
    w.set_title("after");
    w.close();
    // No exit is requested: the destruction of the only window has to end the loop.
    return {};
  });
  EXPECT_EQ(code, 0);
  // Two close calls were made, yet each event may appear only once.
  EXPECT_EQ(events, (std::vector<webshell::window_event_kind>{webshell::window_event_kind::close_requested,
                                                              webshell::window_event_kind::destroyed}));
}

// A second window keeps the loop alive while every operation is tried on the handle of the closed
// one, first on the main thread and then from a worker.
TEST(window_events, a_handle_outliving_its_window_does_nothing) {
  bool action_ran = false;
  bool still_registered = true;
  // Both addresses start with a value, so an empty result can only come from a call that returned
  // one.
  std::optional<std::string> url_on_main = "unset";
  std::optional<std::string> url_from_worker = "unset";
  std::thread worker;
  int code = webshell::run(probe::test_config(), webshell::make_invoke_key(), [&](app& a) -> lumra::result<void> {
    webshell::window_options keep;
    keep.label = "keep";  // keeps the loop running after "gone" closes
    if (auto built = a.build_window(keep); !built.ok()) return lumra::fail(built.error());
    webshell::window_options options;
    options.label = "gone";
    auto built = a.build_window(options);
    if (!built.ok()) return lumra::fail(built.error());
    auto w = built.value();
    // The handler and the closure it posts keep copies of both handles, since the setup step's
    // locals are gone by the time they run.
    w.on_event([&, a, w](const webshell::window_event& e) {
      if (e.kind != webshell::window_event_kind::destroyed) return;
      // Queued, so it runs once the destruction is complete, as a late request
      // of a worker or a window command would.
      a.post([&, a, w] {
        still_registered = a.get_window("gone").has_value();
        w.set_title("after");
        w.show();
        w.maximize();
        w.set_size({640, 480});
        w.center();
        w.navigate("lumra-app://localhost/index.html");
        w.on_event([](const webshell::window_event&) {});
        w.run_with_web_view([&](WebKitWebView*) { action_ran = true; });
        w.close();
        url_on_main = w.current_url();
        // Off the main thread the address is fetched by waiting for the main thread, so this path
        // is tried separately: with the window gone it has to return empty and not hang.
        worker = std::thread([&, a, w] {
          url_from_worker = w.current_url();
          // Needed to end the loop because the `keep` window is still open, and issued last so
          // that the worker's lookup is finished by then.
          a.request_exit(0);
        });
      });
    });
    w.close();
    return {};
  });
  // Joining a thread object that was never started throws, hence the check. The join also makes
  // `url_from_worker` ready to be read.
  if (worker.joinable()) worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(still_registered);
  EXPECT_FALSE(action_ran);
  EXPECT_EQ(url_on_main, std::nullopt);
  EXPECT_EQ(url_from_worker, std::nullopt);
}

}  // namespace
