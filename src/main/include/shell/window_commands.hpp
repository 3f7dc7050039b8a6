// The window commands: the calling window's size, frame and state, and extra
// windows of the panel's own host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webshell/command.hpp>

namespace shell {

inline constexpr std::string_view default_window_label = "lumra-game";
/// The platform's name in Persian script.
inline constexpr std::string_view default_window_title_text = "لومرا";
inline constexpr std::size_t max_window_label = 48;

inline constexpr std::string_view unknown_window_op = "lumra_window_ctl: unknown op";
inline constexpr std::string_view open_window_no_panel_address = "lumra_open_window: no panel address";
inline constexpr std::string_view open_window_bad_address = "lumra_open_window: bad address";
inline constexpr std::string_view open_window_foreign_host = "lumra_open_window: foreign host refused";

/// A size dimension in logical pixels: its value when absent and its bounds.
struct size_rule {
  double fallback;
  double lower;
  double upper;
};

inline constexpr size_rule ctl_width{1280, 320, 7680};
inline constexpr size_rule ctl_height{800, 240, 4320};
inline constexpr size_rule new_window_width{1280, 480, 7680};
inline constexpr size_rule new_window_height{800, 360, 4320};

/// The given value or the fallback, raised to the lower bound, then lowered
/// to the upper one. Fractions stay.
[[nodiscard]] double clamp_dimension(std::optional<double> given, size_rule rule);

enum class window_ctl_op { size, close, front, framed, frameless, maximize, fullscreen };

/// The op of an exact, case-sensitive name.
[[nodiscard]] std::optional<window_ctl_op> parse_window_ctl_op(std::string_view op);

/// Up to 48 of the label's ASCII letters, digits, "_" and "-"; "lumra-game"
/// when it is absent or none is kept.
[[nodiscard]] std::string sanitize_window_label(const std::optional<std::string>& label);

/// The title when given (even empty), else the platform's name.
[[nodiscard]] std::string default_window_title(const std::optional<std::string>& title);

// Page commands, run as tasks; their window requests go to the main thread in order.
void lumra_window_ctl(webshell::command_request& request);
void lumra_open_window(webshell::command_request& request);

}  // namespace shell
