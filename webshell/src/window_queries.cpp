// What a window reports of itself, and the two toggles of the window family.
#include "core.hpp"
#include "families.hpp"
#include "webshell/app.hpp"

namespace webshell {
namespace detail {
namespace {

// Reads a window's title, geometry, monitor and state flags from GTK and GDK into one snapshot,
// and flips maximize and the web inspector. GTK and GDK measure in logical units, so sizes and
// positions pass through the two scaling helpers before they are stored as physical ones. The
// snapshot must be taken on the main thread. The toggles run against the web view and keep no
// state in the window: maximize asks GTK, while the inspector's open mark is data on the inspector
// object, set before showing and cleared by its "closed" signal.
physical_position scaled(int x, int y, int scale) { return {x * scale, y * scale}; }
physical_size scaled_size(int width, int height, int scale) { return {width * scale, height * scale}; }

GtkWindow* toplevel_of(WebKitWebView* view) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

void inspector_closed_cb(WebKitWebInspector* inspector, gpointer) {
  // Clearing the mark here also covers a user closing the inspector by hand; otherwise the next
  // toggle would try to close it again instead of showing it.
  g_object_set_data(G_OBJECT(inspector), "lumra-open", nullptr);
}

}  // namespace

monitor_info describe_monitor(GdkMonitor* monitor) {
  monitor_info out;
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may report no model, and a string must not be built from a null pointer.
  out.name = model != nullptr ? model : "";
  out.scale_factor = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // With scale 2, a monitor at logical (1920, 0) is stored at physical (3840, 0).
  out.position = scaled(area.x, area.y, out.scale_factor);
  out.size = scaled_size(area.width, area.height, out.scale_factor);
  gdk_monitor_get_workarea(monitor, &area);
  out.work_position = scaled(area.x, area.y, out.scale_factor);
  out.work_size = scaled_size(area.width, area.height, out.scale_factor);
  return out;
}

}  // namespace detail

std::optional<window_snapshot> window::snapshot() const {
  g_assert(detail::on_main_thread());
  // This comes before the GTK pointer is used, so a window that is gone gives nullopt.
  if (!state_->alive()) return std::nullopt;
  GtkWindow* gtk = state_->gtk;
  GtkWidget* widget = GTK_WIDGET(gtk);
  window_snapshot out;
  out.title = gtk_window_get_title(gtk) != nullptr ? gtk_window_get_title(gtk) : "";
  const int scale = gtk_widget_get_scale_factor(widget);
  out.scale_factor = scale;

  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk, &width, &height);
  out.inner_size = detail::scaled_size(width, height, scale);
  // This is the fallback for a window without a GdkWindow; the frame extents replace it below.
  out.outer_size = out.inner_size;
  int view_x = 0;
  int view_y = 0;
  // Translating the view's own (0, 0) gives its offset inside the toplevel.
  gtk_widget_translate_coordinates(GTK_WIDGET(state_->view), widget, 0, 0, &view_x, &view_y);
  out.web_view_position = detail::scaled(view_x, view_y, scale);
  out.web_view_size = detail::scaled_size(gtk_widget_get_allocated_width(GTK_WIDGET(state_->view)),
                                          gtk_widget_get_allocated_height(GTK_WIDGET(state_->view)), scale);

  GdkWindow* native = gtk_widget_get_window(widget);
  GdkWindowState flags{};
  // An unrealized window has no GdkWindow. The flags then stay zero, so fullscreen, minimized and
  // always_on_top read false, and no monitor is described.
  if (native != nullptr) {
    flags = gdk_window_get_state(native);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(native, &x, &y);
    out.inner_position = detail::scaled(x, y, scale);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    out.outer_position = detail::scaled(frame.x, frame.y, scale);
    out.outer_size = detail::scaled_size(frame.width, frame.height, scale);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native)) {
      out.monitor = detail::describe_monitor(monitor);
    }
  } else {
    int x = 0;
    int y = 0;
    gtk_window_get_position(gtk, &x, &y);
    out.inner_position = detail::scaled(x, y, scale);
    out.outer_position = out.inner_position;
  }
  out.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  out.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  out.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  out.maximized = gtk_window_is_maximized(gtk) != FALSE;
  out.focused = gtk_window_is_active(gtk) != FALSE;
  out.decorated = gtk_window_get_decorated(gtk) != FALSE;
  out.resizable = gtk_window_get_resizable(gtk) != FALSE;
  out.closable = gtk_window_get_deletable(gtk) != FALSE;
  out.visible = gtk_widget_get_visible(widget) != FALSE;
  out.enabled = gtk_widget_get_sensitive(widget) != FALSE;
  return out;
}

void window::toggle_maximize() const {
  run_with_web_view([](WebKitWebView* view) {
    GtkWindow* gtk = detail::toplevel_of(view);
    if (gtk_window_is_maximized(gtk) != FALSE) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
  });
}

void window::toggle_devtools() const {
  run_with_web_view([](WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // WebKit offers the inspector only with developer extras on, so they are enabled before it is
    // used.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    GObject* object = G_OBJECT(inspector);
    if (g_object_get_data(object, "lumra-open") != nullptr) {
      webkit_web_inspector_close(inspector);
      return;
    }
    if (g_object_get_data(object, "lumra-watched") == nullptr) {
      // Marks the signal as connected, so repeated toggles do not stack up handlers. The stored
      // pointer serves merely as a non-null flag.
      g_object_set_data(object, "lumra-watched", object);
      g_signal_connect(inspector, "closed", G_CALLBACK(detail::inspector_closed_cb), nullptr);
    }
    g_object_set_data(object, "lumra-open", object);
    webkit_web_inspector_show(inspector);
  });
}

}  // namespace webshell
