// The "window" and "webview" families: queries on the calling window (or the
// one its `label` names), the display's monitors, and two toggles.
#include <vector>

#include <gtk/gtk.h>

#include "core.hpp"
#include "families.hpp"
#include "family_args.hpp"

namespace webshell::detail {
namespace {

using nlohmann::json;

json position_json(physical_position p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(physical_size s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(const std::optional<monitor_info>& m) {
  if (!m) return nullptr;
  return {{"name", m->name},
          {"position", position_json(m->position)},
          {"size", size_json(m->size)},
          {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}},
          {"scaleFactor", m->scale_factor}};
}

std::vector<monitor_info> all_monitors() {
  std::vector<monitor_info> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe_monitor(m));
  }
  return out;
}

std::optional<monitor_info> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return std::nullopt;
  return describe_monitor(m);
}

// The point is in device pixels, as the monitors' own geometry is.
command_reply monitor_from_point(const command_request& request) {
  auto x = args::number(request, "x");
  if (!x.ok()) return error_reply(x.error());
  auto y = args::number(request, "y");
  if (!y.ok()) return error_reply(y.error());
  for (const auto& m : all_monitors()) {
    if (*x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
        *y < m.position.y + m.size.height) {
      return command_reply::ok(monitor_json(m));
    }
  }
  return command_reply::ok(nullptr);
}

command_reply cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return error_reply("no pointer device");
  GdkScreen* screen = nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  int scale = 1;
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
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string_view theme_name = name != nullptr ? name : "";
  bool dark = prefer_dark != FALSE || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

// The answer of a query on one window's snapshot; nothing when `name` is no such query.
std::optional<json> window_query(std::string_view name, const window_snapshot& s) {
  if (name == "scale_factor") return json(s.scale_factor);
  if (name == "inner_position") return position_json(s.inner_position);
  if (name == "outer_position") return position_json(s.outer_position);
  if (name == "inner_size") return size_json(s.inner_size);
  if (name == "outer_size") return size_json(s.outer_size);
  if (name == "is_fullscreen") return json(s.fullscreen);
  if (name == "is_minimized") return json(s.minimized);
  if (name == "is_maximized") return json(s.maximized);
  if (name == "is_focused") return json(s.focused);
  if (name == "is_decorated") return json(s.decorated);
  if (name == "is_resizable") return json(s.resizable);
  // GTK keeps no separate flag: a window that can be resized can be maximized,
  // and every normal window can be minimized.
  if (name == "is_maximizable") return json(s.resizable);
  if (name == "is_minimizable") return json(true);
  if (name == "is_closable") return json(s.closable);
  if (name == "is_visible") return json(s.visible);
  if (name == "is_enabled") return json(s.enabled);
  if (name == "is_always_on_top") return json(s.always_on_top);
  if (name == "title") return json(s.title);
  if (name == "current_monitor") return monitor_json(s.monitor);
  return std::nullopt;
}

json window_labels(const app_core& core) {
  json labels = json::array();
  std::lock_guard hold(core.windows_lock);
  for (const auto& [label, state] : core.windows) {
    if (state->alive()) labels.push_back(label);
  }
  return labels;
}

bool take_window(command_request& request) {
  const std::string& name = request.name;
  if (name == "get_all_windows") {
    return answer(request, command_reply::ok(window_labels(handle_access::core_of(request.shell))));
  }
  if (name == "primary_monitor") return answer(request, command_reply::ok(monitor_json(primary_monitor())));
  if (name == "available_monitors") {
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
  if (!toggle && !window_query(name, window_snapshot{})) return false;

  auto target = target_window(request);
  if (!target.ok()) return answer(request, error_reply(target.error()));
  if (toggle) {
    auto s = target->snapshot();
    if (s && s->resizable) target->toggle_maximize();
    return answer(request, command_reply::ok());
  }
  auto s = target->snapshot();
  if (!s) return answer(request, error_reply("window `" + target->label() + "` not found"));
  return answer(request, command_reply::ok(*window_query(name, *s)));
}

bool take_webview(command_request& request) {
  const std::string& name = request.name;
  if (name == "get_all_webviews") {
    // Every window holds one web view, labelled as the window is.
    json views = json::array();
    for (const auto& label : window_labels(handle_access::core_of(request.shell))) {
      views.push_back({{"label", label}, {"windowLabel", label}});
    }
    return answer(request, command_reply::ok(std::move(views)));
  }
  if (name != "webview_position" && name != "webview_size" && name != "internal_toggle_devtools") return false;
  auto target = target_window(request);
  if (!target.ok()) return answer(request, error_reply(target.error()));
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
