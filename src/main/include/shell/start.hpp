// Process start-up: the environment defaults, the start address and the
// display name, all chosen once before the shell is built.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lumra/settings.hpp>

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

inline constexpr std::string_view english_name = "Thought Loft";
inline constexpr std::string_view persian_name = "کوشکِ اندیشه";

/// The value of `name`; a variable that is absent or not UTF-8 counts as absent.
[[nodiscard]] std::optional<std::string_view> utf8_env(const char* name);

/// Sets `name` to "1"; a refusal by the system is reported and aborts.
void set_env_flag(const char* name);

/// WEBKIT_DISABLE_DMABUF_RENDERER, then WEBKIT_DISABLE_COMPOSITING_MODE, set
/// to "1" where absent. A present value is kept, even an empty one.
void apply_webkit_env_defaults();

/// The first argument after the program name when it is an https address on
/// the panel host (kept byte for byte), else PANEL_ADDRESS.
[[nodiscard]] std::string choose_start_address(const std::vector<std::string>& args);

/// The Persian name when the message locale's language is Persian, else the
/// English name. Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
[[nodiscard]] std::string app_display_name();

}  // namespace shell
