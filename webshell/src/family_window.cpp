// The "window" and "webview" families: queries on the calling window (or the
// one its `label` names), the display's monitors, and two toggles.
#include <algorithm>
#include <array>
#include <vector>

#include <gtk/gtk.h>

#include "core.hpp"
#include "families.hpp"
#include "family_args.hpp"

namespace webshell::detail {
namespace {

using nlohmann::json;

// Braces that hold only pairs starting with a string build a JSON object, so the point 3, 4
// becomes {"x": 3, "y": 4} and not nested arrays.
json position_json(physical_position p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(physical_size s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(const std::optional<monitor_info>& m) {
  // No monitor is a valid answer: the page gets JSON null, not an error reply.
  if (!m) return nullptr;
  return {{"name", m->name},
          {"position", position_json(m->position)},
          {"size", size_json(m->size)},
          {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}},
          {"scaleFactor", m->scale_factor}};
}

// Lists the monitors in GDK's index order. Without a display the list is empty, so
// "available_monitors" answers [] and "monitor_from_point" answers null.
std::vector<monitor_info> all_monitors() {
  std::vector<monitor_info> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    // GDK returns null for an index that no longer names a monitor, and such an entry is skipped.
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe_monitor(m));
  }
  return out;
}

std::optional<monitor_info> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Some desktops name no primary monitor, and GDK then returns null. The first monitor stands in
  // for it, so null is left for a display with no monitors.
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return std::nullopt;
  return describe_monitor(m);
}

// The point is in device pixels, as the monitors' own geometry is.
command_reply monitor_from_point(const command_request& request) {
  // `x` is read before `y`, so a request with both missing or malformed reports only `x`.
  auto x = args::number(request, "x");
  if (!x.ok()) return error_reply(x.error());
  auto y = args::number(request, "y");
  if (!y.ok()) return error_reply(y.error());
  for (const auto& m : all_monitors()) {
    // The left and top edges belong to a monitor, the right and bottom ones do not. With monitors
    // at x 0 and x 1920, each 1920 wide, x 1919 is on the first and 1920 on the second, so side by
    // side monitors never both match. Where monitors overlap, the first in index order wins.
    if (*x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
        *y < m.position.y + m.size.height) {
      return command_reply::ok(monitor_json(m));
    }
  }
  // A point outside every monitor is a successful null, not an error.
  return command_reply::ok(nullptr);
}

command_reply cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  // Each step runs only if the one before gave an object, so a missing display, seat or pointer
  // all end in the same error reply.
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return error_reply("no pointer device");
  GdkScreen* screen = nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  int scale = 1;
  // GDK reports the pointer in logical pixels and looks monitors up in the same units, so the
  // monitor must be found before scaling. With the pointer at 100, 50 on a monitor of scale 2, the
  // page gets 200, 100. If no monitor is found the scale stays 1.
  if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) scale = gdk_monitor_get_scale_factor(m);
  return command_reply::ok(position_json({x * scale, y * scale}));
}

// The desktop's preference: a dark variant asked for in the settings, or a
// theme whose name says it is dark.
std::string theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "light";
  gboolean prefer_dark = FALSE;
  g_autofree gchar* name = nullptr;
  // The property read hands back its own copy of the name, which g_autofree releases on return;
  // `theme_name` only views that copy and must not outlive this function. The closing nullptr ends
  // the argument list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string_view theme_name = name != nullptr ? name : "";
  // Either sign is enough: "Adwaita-dark" counts as dark even when the preference is off.
  bool dark = prefer_dark != FALSE || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

// The queries answered from one window's snapshot.
struct window_query {
  std::string_view name;
  // A plain function pointer, so the lambdas in the table cannot capture; all they need must be in
  // the snapshot.
  json (*answer)(const window_snapshot& s);
};

// The count must be raised with each new entry, or the table does not compile. It must not exceed
// the entries either: the spare ones would have an empty name and a null `answer`, and a call such
// as "plugin:window", with no command part, arrives here with an empty name and would match one.
const std::array<window_query, 19> window_queries{{
    {"scale_factor", [](const window_snapshot& s) { return json(s.scale_factor); }},
    {"inner_position", [](const window_snapshot& s) { return position_json(s.inner_position); }},
    {"outer_position", [](const window_snapshot& s) { return position_json(s.outer_position); }},
    {"inner_size", [](const window_snapshot& s) { return size_json(s.inner_size); }},
    {"outer_size", [](const window_snapshot& s) { return size_json(s.outer_size); }},
    {"is_fullscreen", [](const window_snapshot& s) { return json(s.fullscreen); }},
    {"is_minimized", [](const window_snapshot& s) { return json(s.minimized); }},
    {"is_maximized", [](const window_snapshot& s) { return json(s.maximized); }},
    {"is_focused", [](const window_snapshot& s) { return json(s.focused); }},
    {"is_decorated", [](const window_snapshot& s) { return json(s.decorated); }},
    {"is_resizable", [](const window_snapshot& s) { return json(s.resizable); }},
    // GTK keeps no separate flags: a window that can be resized can be
    // maximized, and every normal window can be minimized.
    {"is_maximizable", [](const window_snapshot& s) { return json(s.resizable); }},
    {"is_minimizable", [](const window_snapshot&) { return json(true); }},
    {"is_closable", [](const window_snapshot& s) { return json(s.closable); }},
    {"is_visible", [](const window_snapshot& s) { return json(s.visible); }},
    {"is_enabled", [](const window_snapshot& s) { return json(s.enabled); }},
    {"is_always_on_top", [](const window_snapshot& s) { return json(s.always_on_top); }},
    {"title", [](const window_snapshot& s) { return json(s.title); }},
    {"current_monitor", [](const window_snapshot& s) { return monitor_json(s.monitor); }},
}};

json window_labels(const app_core& core) {
  json labels = json::array();
  // The lock covers the whole walk over the table. The labels are copied into the JSON array, so
  // callers can use the result after the lock is released.
  std::lock_guard hold(core.windows_lock);
  for (const auto& [label, state] : core.windows) {
    // The table can still hold a window that is no longer alive, so such labels are left out.
    if (state->alive()) labels.push_back(label);
  }
  return labels;
}

// Takes the command names it knows and returns false for the rest, which the gate answers with
// "not found". The display-wide commands come first because they need no target window.
bool take_window(command_request& request) {
  const std::string& name = request.name;
  if (name == "get_all_windows") {
    return answer(request, command_reply::ok(window_labels(handle_access::core_of(request.shell))));
  }
  if (name == "primary_monitor") return answer(request, command_reply::ok(monitor_json(primary_monitor())));
  if (name == "available_monitors") {
    // Starts as an explicit array so that no monitors gives [] and not null.
    json list = json::array();
    for (const auto& m : all_monitors()) list.push_back(monitor_json(m));
    return answer(request, command_reply::ok(std::move(list)));
  }
  if (name == "monitor_from_point") return answer(request, monitor_from_point(request));
  if (name == "cursor_position") return answer(request, cursor_position());
  if (name == "theme") return answer(request, command_reply::ok(theme()));
  // "activity_name" and "scene_identifier" name things this desktop does not
  // have, so they are not taken.
  const bool toggle = name == "internal_toggle_maximize";
  auto query =
      std::find_if(window_queries.begin(), window_queries.end(), [&](const window_query& q) { return q.name == name; });
  // The name is settled before the target is looked up, so an unknown command is reported as such
  // and not as a window error.
  if (!toggle && query == window_queries.end()) return false;

  auto target = target_window(request);
  if (!target.ok()) return answer(request, error_reply(target.error()));
  if (toggle) {
    auto s = target->snapshot();
    // A window that cannot be resized, or that gives no snapshot, is left as it is, and the page
    // still gets an ok reply.
    if (s && s->resizable) target->toggle_maximize();
    return answer(request, command_reply::ok());
  }
  auto s = target->snapshot();
  // A resolved target can still have no snapshot, so it is checked before `query->answer` reads
  // it. `query` is a real entry here, since the toggle has already returned.
  if (!s) return answer(request, error_reply("window `" + target->label() + "` not found"));
  return answer(request, command_reply::ok(query->answer(*s)));
}

bool take_webview(command_request& request) {
  const std::string& name = request.name;
  if (name == "get_all_webviews") {
    // Every window holds one web view, labelled as the window is.
    json views = json::array();
    // The labels come from the same walk as "get_all_windows", so both commands leave out windows
    // that are no longer alive. Its lock is already released when this loop runs.
    for (const auto& label : window_labels(handle_access::core_of(request.shell))) {
      views.push_back({{"label", label}, {"windowLabel", label}});
    }
    return answer(request, command_reply::ok(std::move(views)));
  }
  // This test must list each name handled below: the last return answers with the size for
  // whatever passes it and is not matched earlier.
  if (name != "webview_position" && name != "webview_size" && name != "internal_toggle_devtools") return false;
  auto target = target_window(request);
  if (!target.ok()) return answer(request, error_reply(target.error()));
  // The toggle acts on the target directly, so it is handled before a snapshot is asked for.
  if (name == "internal_toggle_devtools") {
    target->toggle_devtools();
    return answer(request, command_reply::ok());
  }
  auto s = target->snapshot();
  if (!s) return answer(request, error_reply("webview `" + target->label() + "` not found"));
  if (name == "webview_position") return answer(request, command_reply::ok(position_json(s->web_view_position)));
  return answer(request, command_reply::ok(size_json(s->web_view_size)));
}

}  // namespace

command_family window_family() { return {"window", take_window}; }
command_family webview_family() { return {"webview", take_webview}; }

}  // namespace webshell::detail
