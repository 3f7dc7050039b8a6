#include "shell/own_page.hpp"

#include <utility>

namespace shell {

lumra::result<panel_host_address, panel_host_refusal> parse_on_panel_host(std::string_view address) {
  auto panel = whatwg_url::parse(PANEL_ADDRESS);
  if (!panel) return panel_host_refusal::panel_unreadable;
  auto page = whatwg_url::parse(address);
  if (!page) return panel_host_refusal::not_a_url;
  // Both hosts as the URL parser writes them: lower case, IDNA's ASCII form.
  if (page->scheme() != "https" || !page->has_host() || page->host() != panel->host()) {
    return panel_host_refusal::other_host;
  }
  return panel_host_address{std::move(*panel), std::move(*page)};
}

bool is_own_page(const webshell::window& caller) {
  auto address = caller.current_url();
  if (!address) return false;
  return parse_on_panel_host(*address).ok() && caller.label() == "main";
}

}  // namespace shell
