// The permission catalogs: for each command family a page can call, one
// "allow-" and one "deny-" permission per command, and for the shell's own
// families a "default" group. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/result.hpp"

namespace config {

struct PermissionEntry {
  /// "allow-" or "deny-", then the command name with every "_" written "-".
  std::string identifier;
  /// Command names spelled as their handler knows them (with underscores).
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scopes;
  std::optional<std::vector<nlohmann::json>> denied_scopes;
  /// Absent: the entry holds on every platform.
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  /// In stored order. In a family catalog, "allow-" identifiers of the same
  /// catalog; in "core", references to other catalogs' default groups.
  std::vector<std::string> members;
};

struct PermissionCatalog {
  std::optional<PermissionGroup> default_group;
  /// Keyed by each entry's own identifier.
  std::map<std::string, PermissionEntry, std::less<>> entries;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<nlohmann::json> global_scope_schema;
};

/// Catalog key -> catalog, in byte order of the keys.
using PermissionCatalogMap = std::map<std::string, PermissionCatalog, std::less<>>;

/// The application's own catalog.
inline constexpr std::string_view app_catalog_key = "__app-acl__";
/// The umbrella catalog whose default group names every family's.
inline constexpr std::string_view core_catalog_key = "core";

/// The eleven catalogs of this build.
[[nodiscard]] PermissionCatalogMap build_permission_catalogs();

/// Command names as the gate keys them: app commands by their own name,
/// family commands as "plugin:<family>|<command>".
struct ResolvedPermissions {
  std::set<std::string, std::less<>> allowed;
  std::set<std::string, std::less<>> denied;
};

/// Resolves permission references: a bare identifier names an entry of the
/// app catalog, "<catalog>:default" a catalog's default group ("core:default"
/// stands for every family's default group), and
/// "<catalog>:<identifier>" an entry of that catalog; the members of a family
/// group are bare identifiers of their own catalog. Fails on a reference
/// that names nothing.
[[nodiscard]] lumra::result<ResolvedPermissions> resolve_permissions(const PermissionCatalogMap& catalogs,
                                                                     std::span<const std::string> references);

}  // namespace config
