// Page commands as the shell's handlers see them: the request, the one-shot
// reply channel, command families and the handler contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <webshell/app.hpp>

namespace webshell {

using byte_buffer = std::vector<std::uint8_t>;

/// What a page sent as a command's arguments: a JSON value (normally an object
/// of arguments by name) or raw bytes.
using command_payload = std::variant<nlohmann::json, byte_buffer>;

/// The answer to one command: Ok with a JSON value or raw bytes resolves the
/// page's promise; Err with a JSON value (in practice a string) rejects it.
struct command_reply {
  enum class kind { ok, ok_bytes, error };
  kind what = kind::ok;
  nlohmann::json value;  // for ok and error
  byte_buffer bytes;     // for ok_bytes

  [[nodiscard]] static command_reply ok(nlohmann::json value = nullptr);
  [[nodiscard]] static command_reply ok_bytes(byte_buffer bytes);
  [[nodiscard]] static command_reply error(nlohmann::json value);
  [[nodiscard]] static command_reply error(std::string_view text);
  // Without these a std::string or a literal converts as well to a JSON
  // value as to a string_view, and the call is ambiguous.
  [[nodiscard]] static command_reply error(const std::string& text) { return error(std::string_view(text)); }
  [[nodiscard]] static command_reply error(const char* text) { return error(std::string_view(text)); }
  [[nodiscard]] bool is_ok() const noexcept { return what != kind::error; }
};

/// One-shot: the first reply sent goes to the page, later ones are dropped.
/// May be sent from any thread; the transport delivers it on the main thread.
/// A channel dropped without a reply answers nothing (the page's promise
/// stays pending), which only a dropped call may do.
class reply_channel {
 public:
  using sink = std::function<void(command_reply)>;
  reply_channel() = default;
  /// `deliver` runs once, on the thread that sends; the transport posts to
  /// the main thread itself where it needs to.
  explicit reply_channel(sink deliver);

  /// True when this call delivered the reply, false when one was sent before.
  bool send(command_reply reply) const;
  [[nodiscard]] bool sent() const;

 private:
  struct state;
  std::shared_ptr<state> state_;
};

/// One page call, as the gate admits it.
struct command_request {
  /// The full name as the page sent it ("lumra_window_ctl",
  /// "plugin:window|title"); a family sees its short name here.
  std::string name;
  command_payload args;
  /// The calling window; its one web view is the calling web view, whose
  /// label is the window's label.
  window caller;
  /// The running application: managed state, other windows, exit requests.
  app shell;
  reply_channel reply;
};

/// True: the handler took the request and answers it (at once or later).
/// False: not one of its commands; it answered nothing.
using command_handler = std::function<bool(command_request&)>;

/// A built-in family of the shell, called as "plugin:<name>|<command>".
struct command_family {
  std::string name;
  /// Given the request with `name` set to the short command name.
  command_handler handle;
};

}  // namespace webshell
