// The main window's initialisation script: a head with the page globals,
// then the page bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

/// The page bridge (speech bridge and launcher scope guard) with the
/// platform domain written in. A constant of the build.
extern const std::string DESKTOP_BRIDGE_SCRIPT;

/// "window.__LU_PANEL_URL=" + address, then (when a boot language is given,
/// as in the main window) "window.__LU_BOOT_LANG=" + it, then the bridge.
[[nodiscard]] std::string build_init_script(std::string_view address, std::optional<std::string_view> boot_language);

}  // namespace shell
