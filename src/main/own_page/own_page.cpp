#include "shell/own_page.hpp"

#include <whatwg_url/url.hpp>

namespace shell {

bool is_own_page(const webshell::window& caller) {
  auto panel = whatwg_url::parse(PANEL_ADDRESS);
  if (!panel) return false;
  auto address = caller.current_url();
  if (!address) return false;
  auto page = whatwg_url::parse(*address);
  if (!page || page->scheme() != "https") return false;
  // Both hosts as the URL parser writes them: lower case, IDNA's ASCII form.
  if (!page->has_host() || page->host() != panel->host()) return false;
  return caller.label() == "main";
}

}  // namespace shell
