// The application's read-only configuration bundle: identity, settings, the
// embedded front-end files, the default window icon and the page API script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_gate.hpp"
#include "config/semver.hpp"
#include "lumra/result.hpp"
#include "webshell/config.hpp"

namespace config {

/// Settings the shell is given; everything not listed keeps the shell's default.
struct AppSettings {
  std::string product_name;
  std::string version;
  /// Reverse-domain identifier: domain label, "lumra", "desktop", "thoughtloft".
  std::string identifier;
  /// A directory, not an address: the shell serves the embedded AssetTable instead.
  std::string frontend_dist;
  /// Packaging inputs, in bundle order.
  std::vector<std::string> bundle_icons;
  /// Labels of windows the shell opens by itself: none (the setup step builds the main window).
  std::vector<std::string> declared_windows;
  std::optional<std::string> content_security_policy;
  bool page_global_api = true;
  bool freeze_prototype = false;
  bool isolation = false;
};

struct PackageIdentity {
  std::string name;
  semantic_version version;
  std::string authors;
  std::string description;
  /// The name as an identifier: "lumra_thoughtloft".
  std::string identifier_name;
};

/// Straight-alpha RGBA, rows top to bottom. `rgba` refers to a constant of the
/// program; it is never copied.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// One embedded file; `content` is Brotli-compressed and refers to a constant.
struct AssetEntry {
  std::string path;
  std::span<const std::uint8_t> content;
};

struct AssetTable {
  /// Keyed by path, each beginning with "/".
  std::map<std::string, AssetEntry, std::less<>> files;
  /// Content-security-policy hashes for every page, and per page path.
  std::vector<std::string> csp_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> csp_hashes_by_page;
};

/// The page API scripts; each refers to a constant of the program.
struct PageApiScripts {
  std::vector<std::string_view> scripts;
};

/// Built once at start-up, then owned by the shell and never changed.
struct AppContext {
  AppSettings settings;
  /// In a box of its own, so its address survives moves of the context.
  std::unique_ptr<const AssetTable> assets;
  IconImage default_window_icon;
  std::optional<IconImage> app_icon;
  PackageIdentity package;
  // No isolation layer: pages talk to the shell's command channel directly.
  CommandGate gate;
  std::optional<PageApiScripts> page_api_scripts;
};

/// The table `main` supplies: the embedded stub page "/index.html", no CSP hashes.
[[nodiscard]] AssetTable stub_asset_table();

/// Builds the bundle around `assets`. Has no input-dependent failure.
[[nodiscard]] AppContext build_app_context(AssetTable assets);

/// The decompressed bytes of the entry at `path`, or nothing when there is no
/// entry (or its content does not decode). Paths are matched exactly.
[[nodiscard]] std::optional<std::string> find_asset(const AssetTable& assets, std::string_view path);

/// Decompresses a whole Brotli stream.
[[nodiscard]] lumra::result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

/// What the shell is constructed with. The asset look-up and the icon refer
/// into `context`, which must outlive the shell; the gate's tables are shared.
[[nodiscard]] webshell::shell_config to_shell_config(const AppContext& context);

}  // namespace config
