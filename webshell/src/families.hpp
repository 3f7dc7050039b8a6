// The shell's built-in command families and what they share. Private to
// webshell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <lumra/result.hpp>

#include "webshell/command.hpp"

namespace webshell::detail {

/// The version of this shell layer, answered by "plugin:app|shell_version".
inline constexpr std::string_view shell_layer_version = "0.1.0";

[[nodiscard]] command_family path_family();
[[nodiscard]] command_family event_family();
[[nodiscard]] command_family window_family();
[[nodiscard]] command_family webview_family();
[[nodiscard]] command_family app_family();
[[nodiscard]] command_family resources_family();
[[nodiscard]] command_family image_family();
[[nodiscard]] command_family menu_family();

/// The failure reply with `text` (a std::string alone would also convert to JSON).
inline command_reply error_reply(std::string_view text) { return command_reply::error(text); }

/// Sends `reply` and says the request was taken.
inline bool answer(command_request& request, command_reply reply) {
  request.reply.send(std::move(reply));
  return true;
}

/// Calls `window.__LUMRA_SHELL__.core.runCallback(handler, value)` in the top
/// frame of `target`'s page. Main thread; the value is handed over as JSON
/// data, never spliced into script text.
void run_page_callback(const window& target, std::uint32_t handler, const nlohmann::json& value);

/// The window a command acts on: the one named by the optional `label`
/// argument, else the caller.
[[nodiscard]] lumra::result<window> target_window(const command_request& request);

/// Native objects that pages hold by resource id ("rid") until they close
/// them with "plugin:resources|close".
struct resource {
  virtual ~resource() = default;
};

/// Stores `object` in the application's table; gives its new id (never 0).
std::uint32_t add_resource(const app& shell, std::shared_ptr<resource> object);
/// The object with id `rid`, or null when there is none.
[[nodiscard]] std::shared_ptr<resource> find_resource(const app& shell, std::uint32_t rid);
/// Removes the object with id `rid`; false when there was none.
bool remove_resource(const app& shell, std::uint32_t rid);

/// The object with id `rid` when it is a T; otherwise the failure text.
template <class T>
[[nodiscard]] lumra::result<std::shared_ptr<T>> find_resource_as(const app& shell, std::uint32_t rid) {
  auto object = std::dynamic_pointer_cast<T>(find_resource(shell, rid));
  if (!object) return lumra::fail("resource id " + std::to_string(rid) + " not found");
  return object;
}

/// A value of type T in the application's managed state, made on first use.
template <class T>
T& shared_state(const app& shell) {
  if (T* found = shell.state<T>()) return *found;
  shell.emplace_state<T>();  // a racing first use may win; either way one value stays
  return *shell.state<T>();
}

}  // namespace webshell::detail
