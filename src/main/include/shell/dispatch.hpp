// The program's own page commands: the dispatcher the shell hands every
// admitted command that is not in family form.
#pragma once

#include <webshell/command.hpp>

namespace shell {

/// Runs on the main thread. True: the request is taken and answered, at once
/// or by the task started for it. False: not one of the program's commands;
/// nothing was answered and the shell answers "Command {} not found".
[[nodiscard]] bool dispatch_command(webshell::command_request& request);

}  // namespace shell
