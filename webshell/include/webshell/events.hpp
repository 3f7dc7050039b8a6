// Named events with a JSON payload, sent by the shell or a page to the pages
// that listen for them ("plugin:event|listen") and to native listeners.
//
// Every function here may be called from any thread. Delivery happens on the
// main thread at a later turn of the event loop, in the order emitted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <webshell/app.hpp>

namespace webshell {

/// A valid event name is not empty and holds only ASCII letters, digits and
/// "-", "/", ":", "_" (so "lumra://update-progress" is one).
[[nodiscard]] bool is_valid_event_name(std::string_view event);

/// Sends `event` to every page listener of that name in every window, and to
/// every native listener of that name. False, and nothing sent, when the
/// name is not valid.
bool emit_event(const app& shell, std::string_view event, nlohmann::json payload);

/// Sends `event` to the page listeners that target the window labelled
/// `window_label` (a listener without a target of its own targets the window
/// it lives in), and to every native listener of that name. False, and
/// nothing sent, when the name is not valid.
bool emit_event_to(const app& shell, std::string_view window_label, std::string_view event,
                   nlohmann::json payload);

using native_event_listener = std::function<void(const nlohmann::json& payload)>;

/// Calls `listener` on the main thread with the payload of every later
/// emission of `event`, targeted or not. Gives the listener's id (never 0),
/// or 0 when the name is not valid.
[[nodiscard]] std::uint64_t listen_native(const app& shell, std::string event, native_event_listener listener);

/// Removes a native listener; unknown ids are ignored.
void unlisten_native(const app& shell, std::uint64_t id);

}  // namespace webshell
