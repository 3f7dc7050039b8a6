// Process start-up: the environment defaults, the start address and the
// display name, all chosen once before the shell is built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/own_page.hpp>

namespace shell {

inline constexpr std::string_view english_name = "Thought Loft";
inline constexpr std::string_view persian_name = "کوشکِ اندیشه";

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
