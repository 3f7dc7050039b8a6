// The two command-line sign-in maintenance modes, --lumra-signin-state and --lumra-signout.
#pragma once

#include <string>
#include <vector>

namespace signin_app {

enum class cli_mode { none, signin_state, signout };

/// Looks at every argument, the program name included, for an exact match;
/// --lumra-signin-state wins over --lumra-signout.
[[nodiscard]] cli_mode choose_cli_mode(const std::vector<std::string>& args);

/// Prints "shared sign-in: signed in" or "... signed out" and exits 0.
[[noreturn]] void cli_signin_state();

/// Signs out everywhere; prints the outcome and exits 0, or 2 when it failed.
[[noreturn]] void cli_signout();

/// Runs the mode that `args` asks for, which ends the process; returns when none applies.
void run_cli_modes(const std::vector<std::string>& args);

}  // namespace signin_app
