// Calls the shell's built-in families directly, as the gate hands them an
// admitted call, in a real shell under Xvfb.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <webshell/app.hpp>
#include <webshell/command.hpp>

namespace family_harness {

struct outcome {
  /// The family took the call.
  bool taken = false;
  /// Its answer, once sent (families may answer from a worker).
  std::optional<webshell::command_reply> reply;

  [[nodiscard]] bool ok() const { return reply && reply->is_ok(); }
  /// The success value, or the failure value; null while unanswered.
  [[nodiscard]] const nlohmann::json& value() const;
};

/// Gives `family` the call `command` with `args` from `caller`, and waits
/// (spinning the main loop) up to 10 s for its answer.
outcome call(const webshell::app& shell, const webshell::window& caller, const std::string& family,
             const std::string& command, webshell::command_payload args = nlohmann::json::object());

/// The names of the registered families, in registration order.
std::vector<std::string> family_names(const webshell::app& shell);

/// A shell configuration whose pages carry the page API.
webshell::shell_config config_with_page_api();

/// The window's web view. Main thread.
WebKitWebView* view_of(const webshell::window& w);

/// Builds a window on the stub page and waits for it to load.
lumra::result<webshell::window> open_window(webshell::app& shell, const std::string& label, bool maximized = false);

}  // namespace family_harness
