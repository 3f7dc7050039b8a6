#include "shell/start.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <whatwg_url/url.hpp>

#include "lumra/env.hpp"
#include "lumra/log.hpp"
#include "lumra/text.hpp"
#include "signin/language.hpp"

namespace shell {
void set_env_flag(const char* name) {
  if (!lumra::env::set(name, "1")) {
    lumra::plain_log.line(std::string("failed to set the environment variable ") + name + ": " + std::strerror(errno));
    std::abort();
  }
}

void apply_webkit_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (!lumra::env::read(name)) set_env_flag(name);
  }
}

std::string choose_start_address(const std::vector<std::string>& args) {
  const std::string fallback(PANEL_ADDRESS);
  if (args.size() < 2) return fallback;
  const std::string& candidate = args[1];
  // Only UTF-8 text can be an address the page is handed.
  if (!lumra::is_valid_utf8(candidate)) return fallback;
  auto parsed = whatwg_url::parse(candidate);
  auto panel = whatwg_url::parse(PANEL_ADDRESS);
  if (!parsed || !panel) return fallback;
  if (parsed->scheme() != "https") return fallback;
  // Hosts compare in the URL Standard's serialised form; port, user
  // information, path, query and fragment take no part.
  if (!parsed->has_host() || !panel->has_host() || parsed->host() != panel->host()) return fallback;
  return candidate;
}

std::string app_display_name() {
  const auto language = lumra::env::read_utf8("LANGUAGE");
  std::optional<std::string_view> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = lumra::env::read_utf8(name)) {
      auto trimmed = lumra::trim_white_space(*value);
      if (!trimmed.empty()) {
        locale = trimmed;
        break;
      }
    }
  }
  if (!locale) return std::string(english_name);
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return std::string(english_name);

  std::string_view tag = *locale;
  if (language) {
    std::string_view rest = lumra::trim_white_space(*language);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto piece = lumra::trim_white_space(rest.substr(0, colon));
      if (!piece.empty()) {
        tag = piece;
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::string(signin::is_persian_language(tag) ? persian_name : english_name);
}

}  // namespace shell
