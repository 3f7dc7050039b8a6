// The panel address, and the own-page test that measures a calling window
// against it.
#pragma once

#include <array>
#include <string_view>

#include <lumra/result.hpp>
#include <lumra/settings.hpp>
#include <webshell/app.hpp>
#include <whatwg_url/url.hpp>

namespace shell {

namespace detail {
constexpr std::string_view panel_scheme = "https://";
constexpr std::string_view panel_path = "/app/thoughtloft?standalone=1&sv=1.0.0.17";
inline constexpr auto panel_chars = [] {
  std::array<char, panel_scheme.size() + lumra::settings::panel_host.size() + panel_path.size()> out{};
  std::size_t at = 0;
  for (std::string_view part : {panel_scheme, lumra::settings::panel_host, panel_path}) {
    for (char c : part) out[at++] = c;
  }
  return out;
}();
}  // namespace detail

/// The panel page on the platform's application host.
inline constexpr std::string_view PANEL_ADDRESS{detail::panel_chars.data(), detail::panel_chars.size()};

/// Why an address is not an https address on the panel host.
enum class panel_host_refusal { panel_unreadable, not_a_url, other_host };

/// The panel address and an address on its host, both as the URL parser reads them.
struct panel_host_address {
  whatwg_url::url panel;
  whatwg_url::url address;
};

/// `address` when it parses to an https address whose host is the panel
/// host (port, path, query and fragment aside).
[[nodiscard]] lumra::result<panel_host_address, panel_host_refusal> parse_on_panel_host(std::string_view address);

/// True when `caller` is the window labelled "main" and its web view shows
/// an https page whose host is the panel host (port, path, query and
/// fragment aside). From a thread other than the main thread this waits for
/// the main thread to read the address.
[[nodiscard]] bool is_own_page(const webshell::window& caller);

}  // namespace shell
