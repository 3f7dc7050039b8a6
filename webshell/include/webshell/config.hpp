// What the shell is constructed with; the configuration layer fills it in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

/// The permission tables the gate consults; defined with the gate.
struct command_gate;
struct command_request;

/// Straight-alpha RGBA pixels, rows top to bottom. The bytes are not copied:
/// they must outlive the shell (in practice a constant of the program).
struct icon_image {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct shell_config {
  std::string product_name;
  std::string version;
  /// Reverse-domain identifier; names the web views' data directories.
  std::string identifier;
  /// Serves the shell's own pages: "/index.html" -> decompressed bytes, or nothing.
  std::function<std::optional<std::string>(std::string_view path)> asset;
  /// Given to every window the shell builds.
  icon_image default_icon;
  /// Injected into every web view (top frame, document start), after the
  /// shell's channel script and before each window's own scripts.
  std::vector<std::string> page_api_scripts;
  /// Every admitted page command whose name is not in family form.
  /// Same contract as a `command_handler` (webshell/command.hpp).
  std::function<bool(command_request&)> dispatcher;
  /// Read-only for the run.
  std::shared_ptr<const command_gate> gate;
};

}  // namespace webshell
