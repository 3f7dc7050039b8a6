// Reading one page call off either transport, before any check: pure
// functions of the request's parts, so they can be tested and fuzzed without
// a web view. Private to webshell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include <lumra/result.hpp>
#include <whatwg_url/url.hpp>

#include "gate.hpp"
#include "webshell/command.hpp"

namespace webshell::detail {

/// The scheme transport's request headers and the reply-kind header.
inline constexpr std::string_view callback_header = "Lumra-Callback";
inline constexpr std::string_view error_header = "Lumra-Error";
inline constexpr std::string_view key_header = "Lumra-Invoke-Key";
inline constexpr std::string_view reply_kind_header = "Lumra-Reply-Kind";

/// The name of the script-message channel every top frame posts to.
inline constexpr std::string_view message_handler_name = "lumraIpc";

/// A scheme request as the handler read it. Each header is absent or its
/// value.
struct scheme_request {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> callback_id;
  std::optional<std::string_view> error_id;
  std::optional<std::string_view> key;
  std::string body;
};

/// An answer the scheme gives at once, without reaching the gate.
struct scheme_answer {
  unsigned status = 200;
  std::string_view content_type;  // empty: no body
  std::string body;
};

/// A POST that reads as a call; `origin` is its Origin header, parsed.
struct scheme_call {
  call_parts parts;
  whatwg_url::url origin;
};

/// OPTIONS, a refused method and every malformed POST give an answer; a
/// well-formed POST gives the call.
[[nodiscard]] std::variant<scheme_call, scheme_answer> read_scheme_request(scheme_request request);
/// The same, leaving the body with the caller (it may gain spare capacity),
/// so that the caller can keep its buffer for the next request.
[[nodiscard]] std::variant<scheme_call, scheme_answer> read_scheme_request_in_place(scheme_request& request);

/// A script message: the JSON text {cmd, callback, error, payload, options,
/// key} (and `bytes: true` when the payload is raw bytes as base64). The
/// failure text says why it does not read.
[[nodiscard]] lumra::result<call_parts> read_channel_message(std::string text);

/// Parses JSON text with the fast reader into the JSON type the shell's
/// handlers use. `text` may gain spare capacity (the reader reads past the
/// end); its content is kept.
[[nodiscard]] lumra::result<nlohmann::json> parse_json_text(std::string& text);

/// The reply as the script-message road hands it back: the JSON text of
/// ["ok", value], ["error", value] or ["bytes", base64].
[[nodiscard]] std::string message_reply_text(const command_reply& reply);

/// JSON text for a reply body; ill-formed UTF-8 in strings becomes U+FFFD.
[[nodiscard]] std::string json_text(const nlohmann::json& value);

}  // namespace webshell::detail
