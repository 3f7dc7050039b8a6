/*
 * Turns a page call from either transport into the same `call_parts`, and a reply back into text.
 * A scheme request carries its ids and key in headers, the command name in its path and the
 * arguments in its body; a script message carries all of them in one JSON object. Both roads parse
 * JSON through `parse_json_text`, and both stop at the first part that does not read. The key is
 * only copied here, not compared.
 */
#include "ipc_request.hpp"

#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include <glib.h>
#include <simdjson.h>

#include <lumra/text.hpp>

namespace webshell::detail {
namespace {

constexpr std::string_view text_plain = "text/plain";

scheme_answer server_error(std::string reason) { return {500, text_plain, std::move(reason)}; }

// A header value as the page's fetch sends it: visible ASCII, spaces and tabs.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    // Bytes of 0x80 and above are caught whichever way `char` is signed: as negative values by the
    // first test, or as large ones by the second.
    if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
  }
  return true;
}

std::optional<std::uint32_t> decimal_id(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be digits that fit: "42" reads as 42, while "42 ", "+42", "-1" and
  // "4294967296" are refused.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// "Application/JSON; charset=utf-8" reads as "application/json".
std::string media_type_essence(std::string_view value) {
  // Without a semicolon, find returns npos and substr keeps the whole value.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return lumra::ascii_lower(value);
}

// The element's value; its type was checked before.
template <class T>
T value_of(simdjson::dom::element element) {
  T value{};
  if (element.get(value) != simdjson::SUCCESS) return T{};
  return value;
}

// Copies the parsed document into the shell's JSON type, calling itself for nested values. Strings
// and keys are copied too, so the result holds no view into the reader's buffers.
nlohmann::json to_json(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  // Named results throughout: the reader's views refer into its parsed document.
  switch (element.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array items;
      auto out = nlohmann::json::array();
      if (element.get(items) != simdjson::SUCCESS) return out;
      for (simdjson::dom::element item : items) out.push_back(to_json(item));
      return out;
    }
    case element_type::OBJECT: {
      simdjson::dom::object fields;
      auto out = nlohmann::json::object();
      if (element.get(fields) != simdjson::SUCCESS) return out;
      // A repeated key keeps its last value, as the JSON type's own reader does.
      for (simdjson::dom::key_value_pair field : fields) out[std::string(field.key)] = to_json(field.value);
      return out;
    }
    case element_type::INT64: {
      const auto n = value_of<std::int64_t>(element);
      // The JSON type reads a non-negative integer as unsigned; keep its kinds.
      if (n >= 0) return static_cast<std::uint64_t>(n);
      return n;
    }
    case element_type::UINT64:
      return value_of<std::uint64_t>(element);
    case element_type::DOUBLE:
      return value_of<double>(element);
    case element_type::STRING:
      return std::string(value_of<std::string_view>(element));
    case element_type::BOOL:
      return value_of<bool>(element);
    case element_type::NULL_VALUE:
      return nullptr;
  }
  return nullptr;
}

// Accepts only values stored as unsigned integers, so -1, 1.0 and "1" are refused. It relies on
// `to_json` storing non-negative integers as unsigned; otherwise an ordinary id such as 7 would
// fail here. For a 32-bit target, 4294967296 is refused and not cut down to 0.
template <class Number>
std::optional<Number> exact_unsigned(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto n = value.get<std::uint64_t>();
  if (n > std::numeric_limits<Number>::max()) return std::nullopt;
  return static_cast<Number>(n);
}

}  // namespace

lumra::result<nlohmann::json> parse_json_text(std::string& text) {
  // The reader looks at up to SIMDJSON_PADDING bytes past the end; spare
  // capacity spares it a copy of a large body.
  if (text.capacity() < text.size() + simdjson::SIMDJSON_PADDING) text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  // One reader for the thread keeps its buffers from call to call.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  // The false tells the reader not to make a padded copy of the input, which is why the spare
  // capacity must be reserved first.
  if (auto error = parser.parse(text.data(), text.size(), false).get(root)) {
    return lumra::fail(std::string("invalid JSON: ") + simdjson::error_message(error));
  }
  // The next parse on this thread reuses the reader's buffers, so the tree must be copied out
  // before returning.
  return to_json(root);
}

std::variant<scheme_call, scheme_answer> read_scheme_request(scheme_request request) {
  return read_scheme_request_in_place(request);
}

// The checks run in a fixed order: method, Origin, the two ids, key, then body. The first to fail
// decides the answer, and the body is not parsed until all the headers have been read.
std::variant<scheme_call, scheme_answer> read_scheme_request_in_place(scheme_request& request) {
  // Browsers send OPTIONS to ask permission before a cross-origin POST. It carries no call, so it
  // is answered before any header is required.
  if (request.method == "OPTIONS") return scheme_answer{200, {}, {}};
  if (request.method != "POST") return scheme_answer{405, text_plain, "only POST and OPTIONS are allowed"};

  if (!request.origin) return server_error("missing Origin header");
  if (!is_header_text(*request.origin)) return server_error("Origin header value must be a string");
  auto origin = whatwg_url::parse(*request.origin);
  if (!origin) return server_error("Origin header is not a valid URL");

  scheme_call call{{}, std::move(*origin)};
  call_parts& parts = call.parts;
  const std::pair<std::string_view, const std::optional<std::string_view>*> ids[] = {
      {callback_header, &request.callback_id}, {error_header, &request.error_id}};
  // Runs parallel to `ids`: entry 0 is the callback and entry 1 the error id, so both arrays must
  // keep the same order.
  std::uint32_t* targets[] = {&parts.callback_id, &parts.error_id};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [header, value] = ids[i];
    if (!*value) return server_error("missing " + std::string(header) + " header");
    // The first star follows the pointer and the second opens the optional, which the check above
    // found to be set.
    auto id = decimal_id(**value);
    if (!id) return server_error(std::string(header) + " header value must be a decimal 32-bit number");
    *targets[i] = *id;
  }
  if (!request.key) return server_error("missing " + std::string(key_header) + " header");
  parts.key = std::string(*request.key);

  // A missing content type becomes an empty string, which matches neither kind below and is
  // refused as unknown.
  const std::string type = request.content_type ? media_type_essence(*request.content_type) : std::string();
  if (type == "application/octet-stream") {
    // Copied and not moved, because the caller keeps the body's buffer for its next request.
    parts.args = byte_buffer(request.body.begin(), request.body.end());
  } else if (type == "application/json") {
    auto value = parse_json_text(request.body);
    if (!value) return server_error(value.error());
    parts.args = std::move(value.value());
  } else {
    return server_error("unknown content type");
  }

  std::string_view path = request.path;
  // Only one leading slash goes: "/plugin:window%7Ctitle" gives the name "plugin:window|title".
  if (path.starts_with('/')) path.remove_prefix(1);
  // Decoding comes first because it can itself produce ill-formed text: "%FF" is plain ASCII until
  // it is decoded to a lone 0xFF byte.
  parts.name = lumra::to_valid_utf8(lumra::percent_decode(path));
  return call;
}

lumra::result<call_parts> read_channel_message(std::string text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return lumra::fail(parsed.error());
  nlohmann::json& message = parsed.value();
  if (!message.is_object()) return lumra::fail("a message must be a JSON object");

  call_parts parts;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return lumra::fail("`cmd` must be a string");
  parts.name = cmd->get<std::string>();
  for (auto [member, target] : {std::pair{"callback", &parts.callback_id}, std::pair{"error", &parts.error_id}}) {
    const auto found = message.find(member);
    // A missing member and one of the wrong kind or size both end as an empty id, so they share
    // one failure text.
    auto id = found == message.end() ? std::nullopt : exact_unsigned<std::uint32_t>(*found);
    if (!id) return lumra::fail("`" + std::string(member) + "` must be an unsigned 32-bit number");
    *target = *id;
  }
  const auto key = message.find("key");
  if (key == message.end() || !key->is_string()) return lumra::fail("`key` must be a string");
  parts.key = key->get<std::string>();

  const auto payload = message.find("payload");
  const auto bytes = message.find("bytes");
  // Only the JSON value true marks raw bytes; with 1 or "true" the payload is passed on as
  // ordinary JSON.
  if (bytes != message.end() && *bytes == true) {
    if (payload == message.end() || !payload->is_string()) return lumra::fail("a bytes payload must be base64 text");
    gsize size = 0;
    g_autofree guchar* decoded = g_base64_decode(payload->get_ref<const std::string&>().c_str(), &size);
    // The bytes are copied into the buffer because `decoded` is freed at the end of this block.
    parts.args = byte_buffer(decoded, decoded + size);
  } else {
    // A message without a payload is valid and gives null arguments. Moving the payload out is
    // fine, as `message` is not read again.
    parts.args = payload == message.end() ? nlohmann::json() : std::move(*payload);
  }
  return parts;
}

std::string json_text(const nlohmann::json& value) {
  // The replace handler matters because the default one throws on ill-formed UTF-8. The -1 keeps
  // the text on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string message_reply_text(const command_reply& reply) {
  switch (reply.what) {
    case command_reply::kind::ok:
      return "[\"ok\"," + json_text(reply.value) + "]";
    case command_reply::kind::error:
      return "[\"error\"," + json_text(reply.value) + "]";
    case command_reply::kind::ok_bytes: {
      g_autofree gchar* encoded = g_base64_encode(reply.bytes.data(), reply.bytes.size());
      // Base64 text has no character that JSON must escape, so it can go between the quotes as it
      // is: bytes 1, 2, 3 give ["bytes","AQID"].
      return "[\"bytes\",\"" + std::string(encoded) + "\"]";
    }
  }
  // Reached only if `what` holds none of the listed kinds; the page still gets a well-formed error
  // reply.
  return "[\"error\",\"unknown reply\"]";
}

}  // namespace webshell::detail
