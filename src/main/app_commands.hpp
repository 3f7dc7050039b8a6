// The commands that belong to the application itself: the gate and ready
// answers for its own page, and application windows.
#pragma once

#include <string_view>

#include <webshell/command.hpp>

namespace shell {

inline constexpr std::string_view gate_not_own_page = "gate: not the application's own page";
inline constexpr std::string_view ready_not_own_page = "ready: not the application's own page";
inline constexpr std::string_view no_panel_address = "lumra_open_app_window: no panel address";
inline constexpr std::string_view bad_address = "bad address";
inline constexpr std::string_view foreign_host_refused = "foreign host refused";

/// Shows the calling window when it holds the application's own page.
void lumra_gate_open(webshell::command_request& request);
void lumra_gate_show(webshell::command_request& request);
/// Succeeds only for the application's own page; changes nothing.
void lumra_app_ready(webshell::command_request& request);
/// Starts a second instance of the program on an https address of the panel host.
void lumra_open_app_window(webshell::command_request& request);

}  // namespace shell
