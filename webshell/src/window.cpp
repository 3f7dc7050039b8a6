// The window builder and the window operations.
#include <exception>
#include <future>
#include <string>

#include "core.hpp"
#include "transports.hpp"
#include "webshell/app.hpp"

namespace webshell {
namespace detail {
namespace {

using state_ref = std::shared_ptr<window_state>;

// Never throws: it runs inside GTK's signal emission.
void emit(window_state& state, window_event_kind kind) noexcept {
  // Two layers of catch: a std::exception from one handler is logged and the next handler still
  // runs, while anything else thrown ends the round.
  try {
    // Copied: a handler may add handlers.
    auto handlers = state.handlers;
    const window_event event{kind};
    for (auto& handler : handlers) {
      try {
        handler(event);
      } catch (const std::exception& e) {
        webshell_log.line(std::string("a window event handler failed: ") + e.what());
      }
    }
  } catch (...) {
    webshell_log.line("a window event handler failed");
  }
}

gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data) {
  emit(*static_cast<window_state*>(data), window_event_kind::focus_gained);
  return FALSE;
}

gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data) {
  emit(*static_cast<window_state*>(data), window_event_kind::focus_lost);
  return FALSE;
}

// Reported only; the window always closes.
gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
  emit(*static_cast<window_state*>(data), window_event_kind::close_requested);
  // FALSE lets GTK's default handler destroy the window, which then leads to destroy_cb.
  return FALSE;
}

// Unregisters a window whose widget is being destroyed. The destroyed handlers run after the erase
// but before the pointers are cleared, so they still find the widgets in the state.
void forget_window(window_state* raw) {
  auto core = raw->core.lock();
  if (!core) return;
  // The registry may hold the last reference; this one keeps `raw` valid past the erase.
  state_ref keep;
  bool last = false;
  {
    std::lock_guard lock(core->windows_lock);
    auto it = core->windows.find(raw->label);
    // The label alone is not enough: the entry goes only if it holds this very state.
    if (it != core->windows.end() && it->second.get() == raw) {
      keep = it->second;
      core->windows.erase(it);
    }
    last = core->windows.empty();
  }
  if (!keep) return;
  // The lock is released by now, so a handler may reach code that takes it, such as build_window.
  emit(*keep, window_event_kind::destroyed);
  keep->gtk = nullptr;
  keep->view = nullptr;
  // A handler may have captured a window handle, which holds this state; dropping the handlers
  // breaks that cycle.
  keep->handlers.clear();
  if (last && core->loop != nullptr) g_main_loop_quit(core->loop);
}

void destroy_cb(GtkWidget*, gpointer data) {
  try {
    forget_window(static_cast<window_state*>(data));
  } catch (...) {
    webshell_log.line("a window could not be unregistered");
  }
}

gboolean drag_motion_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto& state = *static_cast<window_state*>(data);
  // GTK repeats drag-motion as the pointer moves, and the flag folds the repeats into one event:
  // motion, motion, leave, motion gives drag_over, drag_leave, drag_over.
  if (!state.dragging) {
    state.dragging = true;
    emit(state, window_event_kind::drag_over);
  }
  return FALSE;  // the web view still handles the drag itself
}

void drag_leave_cb(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& state = *static_cast<window_state*>(data);
  state.dragging = false;
  emit(state, window_event_kind::drag_leave);
}

gboolean drag_drop_cb(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto& state = *static_cast<window_state*>(data);
  state.dragging = false;
  emit(state, window_event_kind::drop);
  return FALSE;
}

void clear_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the heap copy made by clear_browsing_data, so it is freed on every way out, also
  // when the callback is empty or throws.
  std::unique_ptr<std::function<void(lumra::result<void>)>> done(
      static_cast<std::function<void(lumra::result<void>)>*>(data));
  g_autoptr(GError) error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  try {
    if (!*done) return;
    if (error != nullptr) {
      (*done)(lumra::fail(error->message));
    } else {
      (*done)(lumra::result<void>());
    }
  } catch (...) {
    webshell_log.line("a browsing-data callback failed");
  }
}

// The script runs before the page's own ones. The two null lists mean no address filter, so it
// applies to later pages of the view as well.
void add_script(WebKitUserContentManager* manager, const std::string& source, bool main_frame_only) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      source.c_str(), main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

// Runs `op` on the main thread: at once when already there, else queued.
void on_main(const state_ref& state, std::function<void(window_state&)> op) {
  // On both roads alive() is asked on the main thread right before `op` runs, since a window may
  // be destroyed between queueing and running. `op` is then dropped silently, so the caller does
  // not learn whether it ran.
  if (on_main_thread()) {
    if (state->alive()) op(*state);
    return;
  }
  auto core = state->core.lock();
  if (!core) return;  // the app is gone
  core->post([state, op = std::move(op)] {
    if (state->alive()) op(*state);
  });
}

}  // namespace
}  // namespace detail

// Leading slashes are cut because one is added here: "/a.html" and "a.html" both end in
// "://localhost/a.html", and "" gives the root.
std::string app_page_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(asset_scheme) + "://localhost/" + std::string(path);
}

// Takes the label first, then fills the content manager, makes the view and connects its signals,
// and loads the page only after that, so the first page already finds the channel and its scripts.
// A label in use fails before any widget is made.
lumra::result<window> app::build_window(window_options options) const {
  using namespace detail;
  g_assert(on_main_thread());
  auto state = std::make_shared<window_state>();
  state->label = options.label;
  // The registry owns the state, so the state refers back to the core only weakly; two strong
  // references would keep both alive.
  state->core = core_;
  {
    std::lock_guard lock(core_->windows_lock);
    if (core_->windows.contains(options.label)) {
      return lumra::fail("a window with the label `" + options.label + "` already exists");
    }
    core_->windows.emplace(options.label, state);
  }

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  // Added ahead of the page API and init scripts, and to the top frame only, because it knows the
  // key that calls must carry.
  add_script(content, core_->channel_script, true);
  connect_message_channel(*core_, state, content);
  for (const auto& source : core_->config.page_api_scripts) add_script(content, source, true);
  for (const auto& script : options.init_scripts) add_script(content, script.source, script.main_frame_only);
  // Both properties can be set only at construction. The view keeps its own reference to
  // `content`.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core_->web_context, "user-content-manager", content, nullptr));

  auto* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  state->gtk = gtk;
  state->view = view;
  gtk_window_set_title(gtk, options.title.c_str());
  gtk_window_set_default_size(gtk, options.inner_size.width, options.inner_size.height);
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_inner_size->width;
    geometry.min_height = options.min_inner_size->height;
    gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (core_->default_icon != nullptr) gtk_window_set_icon(gtk, core_->default_icon);
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(view));

  // The registry holds the state until "destroy", so a raw pointer suffices.
  gpointer data = state.get();
  g_signal_connect(gtk, "focus-in-event", G_CALLBACK(focus_in_cb), data);
  g_signal_connect(gtk, "focus-out-event", G_CALLBACK(focus_out_cb), data);
  g_signal_connect(gtk, "delete-event", G_CALLBACK(delete_cb), data);
  g_signal_connect(gtk, "destroy", G_CALLBACK(destroy_cb), data);
  if (options.drag_drop) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(drag_motion_cb), data);
    g_signal_connect(view, "drag-leave", G_CALLBACK(drag_leave_cb), data);
    g_signal_connect(view, "drag-drop", G_CALLBACK(drag_drop_cb), data);
  }

  if (const auto* page = std::get_if<app_page>(&options.address)) {
    webkit_web_view_load_uri(view, app_page_address(page->path).c_str());
  } else {
    webkit_web_view_load_uri(view, std::get<whatwg_url::url>(options.address).href().c_str());
  }
  if (options.maximized) gtk_window_maximize(gtk);
  if (options.visible) {
    gtk_widget_show_all(GTK_WIDGET(gtk));
  } else {
    // The view is made visible inside the hidden window, so a later show(), which shows the
    // toplevel alone, brings up the page too.
    gtk_widget_show(GTK_WIDGET(view));
  }
  return handle_access::make_window(state);
}

const std::string& window::label() const { return state_->label; }

void window::show() const {
  detail::on_main(state_, [](auto& s) { gtk_widget_show(GTK_WIDGET(s.gtk)); });
}

void window::hide() const {
  detail::on_main(state_, [](auto& s) { gtk_widget_hide(GTK_WIDGET(s.gtk)); });
}

void window::close() const {
  // Takes the way of the close button: GTK sends delete-event, so close_requested is reported
  // before the window is destroyed.
  detail::on_main(state_, [](auto& s) { gtk_window_close(s.gtk); });
}

void window::set_title(std::string title) const {
  detail::on_main(state_, [title = std::move(title)](auto& s) { gtk_window_set_title(s.gtk, title.c_str()); });
}

void window::maximize() const {
  detail::on_main(state_, [](auto& s) { gtk_window_maximize(s.gtk); });
}

void window::unmaximize() const {
  detail::on_main(state_, [](auto& s) { gtk_window_unmaximize(s.gtk); });
}

void window::set_fullscreen(bool on) const {
  detail::on_main(state_, [on](auto& s) {
    if (on) {
      gtk_window_fullscreen(s.gtk);
    } else {
      gtk_window_unfullscreen(s.gtk);
    }
  });
}

void window::set_size(logical_size inner) const {
  detail::on_main(state_, [inner](auto& s) { gtk_window_resize(s.gtk, inner.width, inner.height); });
}

// Centers in the monitor's work area, which leaves out panels. An 800 wide window in an area 1920
// wide gets x = 0 + (1920 - 800) / 2 = 560; on a second monitor whose area begins at 1920 it gets
// 2480.
void window::center() const {
  detail::on_main(state_, [](auto& s) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(s.gtk));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(s.gtk));
    // A window not yet realized has no GdkWindow to find its monitor by, so the primary one is
    // used, or monitor 0 where none is primary.
    GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                            : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(s.gtk, &width, &height);
    gtk_window_move(s.gtk, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

void window::set_decorations(bool on) const {
  detail::on_main(state_, [on](auto& s) { gtk_window_set_decorated(s.gtk, on ? TRUE : FALSE); });
}

void window::focus() const {
  detail::on_main(state_, [](auto& s) { gtk_window_present(s.gtk); });
}

void window::navigate(std::string url) const {
  detail::on_main(state_, [url = std::move(url)](auto& s) { webkit_web_view_load_uri(s.view, url.c_str()); });
}

// Clears the data of the web context, which the app's windows share, not of this window alone.
// `done` may be empty, and is not called if the window is already gone.
void window::clear_browsing_data(std::function<void(lumra::result<void>)> done) const {
  detail::on_main(state_, [done = std::move(done)](auto& s) mutable {
    auto core = s.core.lock();
    if (!core) return;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(core->web_context);
    // A time span of 0 means data of whatever age. The C callback carries a single pointer, so
    // `done` travels as a heap copy that clear_done_cb frees.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, detail::clear_done_cb,
                                      new std::function<void(lumra::result<void>)>(std::move(done)));
  });
}

void window::run_with_web_view(std::function<void(WebKitWebView*)> action) const {
  detail::on_main(state_, [action = std::move(action)](auto& s) { action(s.view); });
}

// The list is changed on the main thread, where emit reads it, so it needs no lock. A handler
// added from another thread misses the events before its job runs; one added by a handler is first
// called for the next event.
void window::on_event(window_event_handler handler) const {
  detail::on_main(state_, [handler = std::move(handler)](auto& s) { s.handlers.push_back(handler); });
}

// The view is read on the main thread, so a call from another thread queues the read and blocks
// for the answer; it must not hold anything the main thread waits for. A closed window or a view
// without an address gives nothing.
std::optional<std::string> window::current_url() const {
  auto read = [](detail::window_state& s) -> std::optional<std::string> {
    const gchar* uri = webkit_web_view_get_uri(s.view);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  };
  // Read directly here: waiting on the main thread would block the loop that has to run the queued
  // job.
  if (detail::on_main_thread()) {
    if (!state_->alive()) return std::nullopt;
    return read(*state_);
  }
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  auto core = state_->core.lock();
  if (!core) return std::nullopt;
  // A request that is dropped unrun (the loop ended) breaks the promise.
  core->post([state = state_, answer, read] { answer->set_value(state->alive() ? read(*state) : std::nullopt); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace webshell
