// The process entry: command-line modes, environment defaults, the start
// address and display name, the configuration, then the shell's event loop.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <config/app_context.hpp>
#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "lumra/log.hpp"
#include "shell/dispatch.hpp"
#include "shell/setup.hpp"
#include "shell/start.hpp"
#include "signin_app/cli_modes.hpp"

namespace {

constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

void* build_config_cb(void* data) {
  try {
    static_cast<std::optional<config::AppContext>*>(data)->emplace(
        config::build_app_context(config::stub_asset_table()));
  } catch (const std::exception& e) {
    lumra::plain_log.line(std::string("failed to build the application configuration: ") + e.what());
    std::abort();
  } catch (...) {
    lumra::plain_log.line("failed to build the application configuration");
    std::abort();
  }
  return nullptr;
}

// Built on a thread of its own with an 8 MiB stack, joined at once.
config::AppContext build_configuration() {
  std::optional<config::AppContext> context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, config_stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config_cb, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    lumra::plain_log.line(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*context);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Ends the process when a sign-in maintenance switch is present.
  signin_app::run_cli_modes(args);

  shell::apply_webkit_env_defaults();
  const std::string start_address = shell::choose_start_address(args);
  std::string display_name = shell::app_display_name();
  const std::string invoke_key = webshell::make_invoke_key();

  // Lives until the process ends: the shell's asset look-up and icon refer into it.
  static const config::AppContext context = build_configuration();

  webshell::shell_config shell_config = config::to_shell_config(context);
  shell_config.dispatcher = shell::dispatch_command;
  int code = webshell::run(std::move(shell_config), invoke_key,
                           [display_name = std::move(display_name), start_address](webshell::app& app) mutable {
                             return shell::setup_app(app, std::move(display_name), start_address);
                           });
  std::exit(code);
}
