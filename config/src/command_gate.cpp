#include "config/command_gate.hpp"

#include <utility>

namespace config {
namespace {

lumra::result<std::vector<webshell::window_label_pattern>> compile_labels(const std::vector<std::string>& texts) {
  std::vector<webshell::window_label_pattern> out;
  for (const auto& text : texts) {
    auto pattern = webshell::label_glob::compile(text);
    if (!pattern.ok()) return lumra::fail("window label pattern " + text + ": " + pattern.error());
    out.push_back(std::move(pattern.value()));
  }
  return out;
}

}  // namespace

AccessProfile access_profile(const PermissionCatalogMap& catalogs) {
  AccessProfile profile;
  profile.window_patterns = {"main", "lumra-battle-*", "private-*"};
  profile.local_pages = true;
  profile.remote_origins = {"https://" + std::string(PLATFORM_APP_HOST),
                            "https://" + std::string(PLATFORM_SERVICE_HOST),
                            "https://*." + std::string(PLATFORM_DOMAIN)};
  // Every command of the application's own catalog, and the shell families'
  // default groups; nothing denied.
  if (auto app = catalogs.find(app_catalog_key); app != catalogs.end()) {
    for (const auto& [identifier, entry] : app->second.entries) {
      if (!entry.allowed_commands.empty()) profile.permissions.push_back(identifier);
    }
  }
  profile.permissions.push_back(std::string(core_catalog_key) + ":default");
  return profile;
}

lumra::result<webshell::command_grant_table> build_grant_table(const std::set<std::string, std::less<>>& names,
                                                               const AccessProfile& profile) {
  webshell::command_grant_table table;
  for (const auto& name : names) {
    // Each grant compiles its own patterns.
    std::vector<webshell::command_grant> grants;
    auto add = [&](std::variant<webshell::local_origin, webshell::origin_pattern> origin) -> lumra::result<void> {
      auto windows = compile_labels(profile.window_patterns);
      if (!windows.ok()) return lumra::fail(windows.error());
      auto webviews = compile_labels(profile.webview_patterns);
      if (!webviews.ok()) return lumra::fail(webviews.error());
      grants.push_back({std::nullopt, std::move(windows.value()), std::move(webviews.value()), std::move(origin)});
      return {};
    };
    if (profile.local_pages) {
      if (auto done = add(webshell::local_origin{}); !done.ok()) return lumra::fail(done.error());
    }
    for (const auto& text : profile.remote_origins) {
      auto pattern = whatwg_url::compile_origin_pattern(text);
      if (!pattern.ok()) return lumra::fail("origin pattern " + text + ": " + pattern.error());
      if (auto done = add(std::move(pattern.value())); !done.ok()) return lumra::fail(done.error());
    }
    table.emplace(name, std::move(grants));
  }
  return table;
}

lumra::result<CommandGate> build_command_gate(PermissionCatalogMap catalogs, const AccessProfile& profile) {
  auto resolved = resolve_permissions(catalogs, profile.permissions);
  if (!resolved.ok()) return lumra::fail(resolved.error());
  auto allowed = build_grant_table(resolved->allowed, profile);
  if (!allowed.ok()) return lumra::fail(allowed.error());
  auto denied = build_grant_table(resolved->denied, profile);
  if (!denied.ok()) return lumra::fail(denied.error());
  auto tables = std::make_shared<webshell::command_gate>();
  tables->allowed = std::move(allowed.value());
  tables->denied = std::move(denied.value());
  tables->has_own_catalog = catalogs.contains(app_catalog_key);
  return CommandGate{std::move(catalogs), std::move(tables)};
}

}  // namespace config
