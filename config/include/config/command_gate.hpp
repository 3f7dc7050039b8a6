// The application's one capability and the command gate it resolves to.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <webshell/gate.hpp>

#include "config/permissions.hpp"
#include "lumra/settings.hpp"

namespace config {

/// The platform's application host. The host of the panel address in this
/// build, held as a setting of its own.
inline constexpr std::string_view PLATFORM_APP_HOST = lumra::settings::panel_host;
/// A second service host of the platform.
inline constexpr std::string_view PLATFORM_SERVICE_HOST = lumra::settings::service_host;
/// The platform's domain; both hosts are sub-domains of it.
inline constexpr std::string_view PLATFORM_DOMAIN = lumra::settings::platform_domain;

/// Which windows and pages may call which commands.
struct AccessProfile {
  /// Globs over window labels, in order.
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  /// The shell's own pages may call.
  bool local_pages = false;
  /// Origin patterns of the remote pages that may call, in order.
  std::vector<std::string> remote_origins;
  /// Permission references, resolved through the catalogs.
  std::vector<std::string> permissions;
};

struct CommandGate {
  PermissionCatalogMap catalogs;
  /// The allowed and denied tables and the own-catalog flag, as the shell
  /// consults them.
  std::shared_ptr<const webshell::command_gate> tables;
};

/// The one capability of this build; its permissions name entries and
/// groups of `catalogs`.
[[nodiscard]] AccessProfile access_profile(const PermissionCatalogMap& catalogs);

/// Every one of `names`, each with one grant per origin of `profile` (local
/// first, then the remote patterns in order). Fails on a pattern that does
/// not compile.
[[nodiscard]] lumra::result<webshell::command_grant_table> build_grant_table(
    const std::set<std::string, std::less<>>& names, const AccessProfile& profile);

/// The catalogs, and the tables their resolution under `profile` gives.
/// Fails on a reference that names nothing or a pattern that does not compile.
[[nodiscard]] lumra::result<CommandGate> build_command_gate(PermissionCatalogMap catalogs,
                                                            const AccessProfile& profile);

}  // namespace config
