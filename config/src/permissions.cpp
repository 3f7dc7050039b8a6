// The eleven permission catalogs as data, and the resolution of permission
// references into the command names the gate's tables are keyed by.
#include "config/permissions.hpp"

#include <array>
#include <functional>
#include <utility>

namespace config {
namespace {

// Lists of command names, written one after another with a space between.
using names = std::string_view;

struct family_catalog {
  std::string_view key;
  /// In identifier order.
  names commands;
  /// The default group's members, as command names, in stored order.
  names default_members;
};

constexpr std::string_view family_prefix = "core:";
constexpr std::string_view default_group_name = "default";

// The application's own commands; the catalog has no default group.
constexpr std::string_view app_commands =
    "lumra_app_ready lumra_gate_open lumra_gate_show lumra_open_app_window lumra_open_window lumra_signin_forget "
    "lumra_signin_forget_here lumra_signin_mint lumra_signin_share lumra_signin_state lumra_update_begin "
    "lumra_update_chunk lumra_update_install lumra_window_ctl qelvi_devtools qelvi_private_window qelvi_set_options "
    "tts_available tts_speak tts_stop";

// The umbrella catalog's default group, in stored order.
constexpr std::string_view core_default_members =
    "core:path:default core:event:default core:window:default core:webview:default core:app:default core:image:default "
    "core:resources:default core:menu:default core:tray:default";

constexpr std::array<family_catalog, 9> families{{
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name register_listener "
     "remove_data_store remove_listener set_app_theme set_dock_visibility shell_version supports_multiple_windows "
     "version",
     "version name shell_version identifier bundle_type register_listener remove_listener supports_multiple_windows"},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator "
     "set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked "
     "set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu set_as_window_menu "
     "text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp "
     "is_checked set_checked set_icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources", "close", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy get_all_windows "
     "hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "maximize minimize monitor_from_point outer_position outer_size primary_monitor request_user_attention "
     "scale_factor scene_identifier set_always_on_bottom set_always_on_top set_background_color set_badge_count "
     "set_badge_label set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
     "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints set_skip_taskbar "
     "set_theme set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging start_resize_dragging "
     "theme title toggle_maximize unmaximize unminimize",
     // Only read-only queries, and the maximise toggle.
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen is_minimized "
     "is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible "
     "is_enabled title current_monitor primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
}};

void for_each_name(names list, const std::function<void(std::string_view)>& take) {
  while (!list.empty()) {
    auto space = list.find(' ');
    take(list.substr(0, space));
    list.remove_prefix(space == std::string_view::npos ? list.size() : space + 1);
  }
}

std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }

// One "allow-" and one "deny-" entry per command.
PermissionCatalog catalog_of(names commands) {
  PermissionCatalog catalog;
  for_each_name(commands, [&](std::string_view command) {
    PermissionEntry allow;
    allow.identifier = allow_identifier(command);
    allow.allowed_commands.emplace_back(command);
    PermissionEntry deny;
    deny.identifier = "deny-" + dashed(command);
    deny.denied_commands.emplace_back(command);
    catalog.entries.emplace(allow.identifier, std::move(allow));
    catalog.entries.emplace(deny.identifier, std::move(deny));
  });
  return catalog;
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{std::string(default_group_name), std::string(), std::move(members)};
}

// How the gate keys a command of `catalog_key`: app commands by their own
// name, family commands as "plugin:<family>|<command>".
std::string page_side_name(std::string_view catalog_key, std::string_view command) {
  if (!catalog_key.starts_with(family_prefix)) return std::string(command);
  return "plugin:" + std::string(catalog_key.substr(family_prefix.size())) + "|" + std::string(command);
}

class resolver {
 public:
  resolver(const PermissionCatalogMap& catalogs, ResolvedPermissions& out) : catalogs_(catalogs), out_(out) {}

  // `context` is the catalog a bare reference belongs to.
  lumra::result<void> resolve(std::string_view reference, std::string_view context, int depth = 0) {
    // Groups name groups only through "core"; anything deeper is a cycle.
    if (depth > 4) return lumra::fail("permission reference nests too deep: " + std::string(reference));
    std::string_view catalog_key = context;
    std::string_view item = reference;
    if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      catalog_key = reference.substr(0, colon);
      item = reference.substr(colon + 1);
    }
    auto catalog = catalogs_.find(catalog_key);
    if (catalog == catalogs_.end()) return lumra::fail("unknown permission catalog: " + std::string(reference));
    const PermissionCatalog& found = catalog->second;
    if (item == default_group_name && found.default_group)
      return resolve_group(*found.default_group, catalog_key, depth);
    if (auto group = found.groups.find(item); group != found.groups.end()) {
      return resolve_group(group->second, catalog_key, depth);
    }
    auto entry = found.entries.find(item);
    if (entry == found.entries.end()) return lumra::fail("unknown permission: " + std::string(reference));
    for (const auto& command : entry->second.allowed_commands)
      out_.allowed.insert(page_side_name(catalog_key, command));
    for (const auto& command : entry->second.denied_commands) out_.denied.insert(page_side_name(catalog_key, command));
    return {};
  }

 private:
  lumra::result<void> resolve_group(const PermissionGroup& group, std::string_view catalog_key, int depth) {
    for (const auto& member : group.members) {
      auto done = resolve(member, catalog_key, depth + 1);
      if (!done.ok()) return done;
    }
    return {};
  }

  const PermissionCatalogMap& catalogs_;
  ResolvedPermissions& out_;
};

}  // namespace

PermissionCatalogMap build_permission_catalogs() {
  PermissionCatalogMap catalogs;
  catalogs.emplace(app_catalog_key, catalog_of(app_commands));

  PermissionCatalog core;
  std::vector<std::string> references;
  for_each_name(core_default_members, [&](std::string_view reference) { references.emplace_back(reference); });
  core.default_group = default_group(std::move(references));
  catalogs.emplace(core_catalog_key, std::move(core));

  for (const auto& family : families) {
    PermissionCatalog catalog = catalog_of(family.commands);
    std::vector<std::string> members;
    for_each_name(family.default_members,
                  [&](std::string_view command) { members.push_back(allow_identifier(command)); });
    catalog.default_group = default_group(std::move(members));
    catalogs.emplace(family.key, std::move(catalog));
  }
  return catalogs;
}

lumra::result<ResolvedPermissions> resolve_permissions(const PermissionCatalogMap& catalogs,
                                                       std::span<const std::string> references) {
  ResolvedPermissions out;
  resolver walk(catalogs, out);
  for (const auto& reference : references) {
    auto done = walk.resolve(reference, app_catalog_key);
    if (!done.ok()) return lumra::fail(done.error());
  }
  return out;
}

}  // namespace config
