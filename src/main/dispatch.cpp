// One flat table of the program's commands. Names match by length, then by
// bytes: case-sensitive, nothing trimmed or normalised.
#include "shell/dispatch.hpp"

#include <array>
#include <utility>

#include <webshell/tasks.hpp>

#include "app_commands.hpp"
#include "signin_app/commands.hpp"
#include "shell/installer.hpp"
#include "shell/speech.hpp"
#include "shell/window_commands.hpp"

namespace shell {
namespace {

using command_fn = void (*)(webshell::command_request&);

struct command_entry {
  std::string_view name;
  /// A null handler declines the name, as for a name that is not in the table.
  command_fn run;
  /// Run detached on the asynchronous run time instead of on the main thread.
  bool runs_as_task;
};

constexpr std::array<command_entry, 17> commands{{
    {"tts_stop", tts_stop, false},
    {"tts_speak", tts_speak, false},
    {"tts_available", tts_available, false},
    {"lumra_gate_open", lumra_gate_open, false},
    {"lumra_gate_show", lumra_gate_show, false},
    {"lumra_app_ready", lumra_app_ready, false},
    {"lumra_open_app_window", lumra_open_app_window, false},
    {"lumra_update_begin", lumra_update_begin, false},
    {"lumra_update_chunk", lumra_update_chunk, false},
    {"lumra_update_install", lumra_update_install, false},
    {"lumra_signin_state", signin_app::lumra_signin_state, false},
    {"lumra_window_ctl", lumra_window_ctl, true},
    {"lumra_open_window", lumra_open_window, true},
    {"lumra_signin_mint", signin_app::lumra_signin_mint, true},
    {"lumra_signin_share", signin_app::lumra_signin_share, true},
    {"lumra_signin_forget", signin_app::lumra_signin_forget, true},
    {"lumra_signin_forget_here", signin_app::lumra_signin_forget_here, true},
}};

const command_entry* find_command(std::string_view name) {
  for (const auto& entry : commands) {
    if (entry.name.size() == name.size() && entry.name == name) return entry.run != nullptr ? &entry : nullptr;
  }
  return nullptr;
}

}  // namespace

bool dispatch_command(webshell::command_request& request) {
  const command_entry* entry = find_command(request.name);
  if (entry == nullptr) return false;
  if (!entry->runs_as_task) {
    entry->run(request);
    return true;
  }
  // The task owns the request from here on and answers when it ends.
  webshell::spawn_task([run = entry->run, owned = std::move(request)]() mutable { run(owned); });
  return true;
}

}  // namespace shell
