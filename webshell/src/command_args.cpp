// Taking page arguments by name, with the failure texts pages see.
#include "webshell/command_args.hpp"

#include <string>
#include <utility>

namespace webshell {
namespace {

// A number or string as the page wrote it; text that is not UTF-8 cannot
// come from the parser, but is replaced rather than thrown on.
std::string written(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line; a string comes out with its quotes and escapes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// How the JSON reader names what it found, as in "invalid type: integer `5`".
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string(value.get<bool>() ? "boolean `true`" : "boolean `false`");
    case nlohmann::json::value_t::number_integer:
    // Both integer kinds read alike, so -3 gives "integer `-3`".
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + written(value) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + written(value) + "`";
    case nlohmann::json::value_t::string:
      // No backticks here, since the dumped string already brings its own double quotes.
      return "string " + written(value);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
    default:
      return "unknown value";
  }
}

// `problem` is "type" for the wrong kind of value and "value" for the right kind out of range.
// With key `width`, command `resize` and found "abc", the text is: invalid args `width` for
// command `resize`: invalid type: string "abc", expected a number.
lumra::failure wrong(const command_request& request, std::string_view key, std::string_view problem,
                     const nlohmann::json& found, std::string_view expected) {
  return lumra::fail(invalid_args_text(
      key, request.name,
      "invalid " + std::string(problem) + ": " + describe(found) + ", expected " + std::string(expected)));
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Has three outcomes: a failure for a bytes payload, a null pointer for an absent key, or a
// pointer to the member. That pointer refers into `request.args`, so it is good only while the
// request keeps those arguments. A member written as JSON null is present and gives a non-null
// pointer; the readers below decide what null means.
lumra::result<const nlohmann::json*> find_argument(const command_request& request, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&request.args);
  if (json == nullptr) {
    return lumra::fail(invalid_args_text(key, request.name,
                                         "command " + request.name + " expected a value for key " + std::string(key) +
                                             " but the IPC call used a bytes payload"));
  }
  // Arguments that are not an object have no members: every one is absent.
  if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = json->find(key);
  if (it == json->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

std::string unexpected_type_text(const command_request& request, std::string_view key, const nlohmann::json& found,
                                 std::string_view expected) {
  return wrong(request, key, "type", found, expected).text;
}

// An explicit null does not count as missing: it passes the pointer check and fails as "invalid
// type: null, expected a string". An empty string is accepted.
lumra::result<std::string> required_text(const command_request& request, std::string_view key) {
  auto found = find_argument(request, key);
  if (!found.ok()) return lumra::fail(found.error());
  const nlohmann::json* value = *found;
  if (value == nullptr) {
    return lumra::fail(
        invalid_args_text(key, request.name, "command " + request.name + " missing required key " + std::string(key)));
  }
  if (!value->is_string()) return wrong(request, key, "type", *value, "a string");
  return value->get<std::string>();
}

// An absent key and an explicit null both succeed with an empty optional, while an empty string
// comes back as a value. A bytes payload still fails, even though the key is optional.
lumra::result<std::optional<std::string>> optional_text(const command_request& request, std::string_view key) {
  auto found = find_argument(request, key);
  if (!found.ok()) return lumra::fail(found.error());
  const nlohmann::json* value = *found;
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong(request, key, "type", *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

// Integers are accepted as well and converted, so 5 gives 5.0; those beyond 2^53 may lose their
// last digits in a double.
lumra::result<std::optional<double>> optional_number(const command_request& request, std::string_view key) {
  auto found = find_argument(request, key);
  if (!found.ok()) return lumra::fail(found.error());
  const nlohmann::json* value = *found;
  if (value == nullptr || value->is_null()) return std::optional<double>();
  if (!value->is_number()) return wrong(request, key, "type", *value, "a number");
  return std::optional<double>(value->get<double>());
}

// Takes whole numbers from 0 up to the largest 64-bit unsigned value, and treats absent and null
// as no value.
lumra::result<std::optional<std::uint64_t>> optional_count(const command_request& request, std::string_view key) {
  auto found = find_argument(request, key);
  if (!found.ok()) return lumra::fail(found.error());
  const nlohmann::json* value = *found;
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  // The parser keeps how a number was written: a fraction or an exponent
  // makes it a float, and only an integer below zero is signed.
  switch (value->type()) {
    case nlohmann::json::value_t::number_unsigned:
      return std::optional<std::uint64_t>(value->get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      // JSON built in code from a signed integer can be of this kind and still be zero or more, so
      // the sign is tested before the conversion; without that, -1 would wrap to a huge count.
      // Instead -1 fails as "invalid value: integer `-1`, expected u64".
      if (value->get<std::int64_t>() >= 0) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
      return wrong(request, key, "value", *value, "u64");
    default:
      // Floats land here even when whole: 5.0 fails as "invalid type: floating point `5.0`,
      // expected u64". So does an integer too large for 64 bits, which the parser stores as a
      // float.
      return wrong(request, key, "type", *value, "u64");
  }
}

}  // namespace webshell
