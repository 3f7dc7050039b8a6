#include "shell/init_script.hpp"

#include <cstddef>

#include <lumra/settings.hpp>
#include <lumra/text.hpp>

namespace shell {

extern const unsigned char desktop_bridge_js[];
extern const std::size_t desktop_bridge_js_size;

namespace {

std::string bridge_with_domain() {
  std::string script(reinterpret_cast<const char*>(desktop_bridge_js), desktop_bridge_js_size);
  // The bridge carries a JSON-string token where the platform domain goes.
  constexpr std::string_view token = "\"__LUMRA_PLATFORM_DOMAIN__\"";
  const std::string domain = lumra::quote_script_string(lumra::settings::platform_domain);
  for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at + domain.size())) {
    script.replace(at, token.size(), domain);
  }
  return script;
}

}  // namespace

const std::string DESKTOP_BRIDGE_SCRIPT = bridge_with_domain();

std::string build_init_script(std::string_view address, std::optional<std::string_view> boot_language) {
  std::string script = "window.__LU_PANEL_URL=" + lumra::quote_script_string(address) + ";\n";
  if (boot_language) script += "window.__LU_BOOT_LANG=" + lumra::quote_script_string(*boot_language) + ";\n";
  script += DESKTOP_BRIDGE_SCRIPT;
  return script;
}

}  // namespace shell
