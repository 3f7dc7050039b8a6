#include "family_args.hpp"

#include <cmath>
#include <limits>

namespace webshell::detail::args {
namespace {

lumra::failure invalid(const command_request& request, std::string_view key, const std::string& reason) {
  return lumra::fail("invalid args `" + std::string(key) + "` for command `" + request.name + "`: " + reason);
}

// How the reasons name a value that was found.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// An integer in [0, limit], written without fraction or exponent.
std::optional<std::uint64_t> whole(const nlohmann::json& value, std::uint64_t limit) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= limit) return n;
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= limit) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

}  // namespace

lumra::failure wrong_type(const command_request& request, std::string_view key, const nlohmann::json& found,
                          std::string_view expected) {
  return invalid(request, key, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// An integer out of range is a wrong value; anything else a wrong type.
lumra::failure not_whole(const command_request& request, std::string_view key, const nlohmann::json& found,
                         std::string_view expected) {
  if (found.is_number_integer() || found.is_number_unsigned()) {
    return invalid(request, key, "invalid value: " + describe(found) + ", expected " + std::string(expected));
  }
  return wrong_type(request, key, found, expected);
}

lumra::result<const nlohmann::json*> member(const command_request& request, std::string_view key, bool required) {
  const auto* json = std::get_if<nlohmann::json>(&request.args);
  if (json == nullptr) {
    return invalid(request, key,
                   "command " + request.name + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  const nlohmann::json* found = nullptr;
  if (json->is_object()) {
    auto it = json->find(key);
    if (it != json->end() && !it->is_null()) found = &*it;
  }
  if (found == nullptr && required) {
    return invalid(request, key, "command " + request.name + " missing required key " + std::string(key));
  }
  return found;
}

lumra::result<std::string> text(const command_request& request, std::string_view key) {
  auto found = member(request, key, true);
  if (!found.ok()) return lumra::fail(found.error());
  if (!(*found)->is_string()) return wrong_type(request, key, **found, "a string");
  return (*found)->get<std::string>();
}

lumra::result<std::optional<std::string>> optional_text(const command_request& request, std::string_view key) {
  auto found = member(request, key, false);
  if (!found.ok()) return lumra::fail(found.error());
  if (*found == nullptr) return std::optional<std::string>();
  if (!(*found)->is_string()) return wrong_type(request, key, **found, "a string");
  return std::optional<std::string>((*found)->get<std::string>());
}

lumra::result<bool> boolean(const command_request& request, std::string_view key) {
  auto found = member(request, key, true);
  if (!found.ok()) return lumra::fail(found.error());
  if (!(*found)->is_boolean()) return wrong_type(request, key, **found, "a boolean");
  return (*found)->get<bool>();
}

lumra::result<double> number(const command_request& request, std::string_view key) {
  auto found = member(request, key, true);
  if (!found.ok()) return lumra::fail(found.error());
  if (!(*found)->is_number()) return wrong_type(request, key, **found, "a number");
  return (*found)->get<double>();
}

lumra::result<std::optional<std::uint32_t>> optional_id(const command_request& request, std::string_view key) {
  auto found = member(request, key, false);
  if (!found.ok()) return lumra::fail(found.error());
  if (*found == nullptr) return std::optional<std::uint32_t>();
  auto n = whole(**found, std::numeric_limits<std::uint32_t>::max());
  if (!n) return not_whole(request, key, **found, "u32");
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

lumra::result<std::uint32_t> id(const command_request& request, std::string_view key) {
  if (auto found = member(request, key, true); !found.ok()) return lumra::fail(found.error());
  auto value = optional_id(request, key);
  if (!value.ok()) return lumra::fail(value.error());
  return **value;
}

lumra::result<std::vector<std::string>> texts(const command_request& request, std::string_view key) {
  auto found = member(request, key, true);
  if (!found.ok()) return lumra::fail(found.error());
  if (!(*found)->is_array()) return wrong_type(request, key, **found, "a sequence of strings");
  std::vector<std::string> out;
  for (const auto& item : **found) {
    if (!item.is_string()) return wrong_type(request, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

lumra::result<byte_buffer> bytes(const command_request& request, std::string_view key) {
  auto found = member(request, key, true);
  if (!found.ok()) return lumra::fail(found.error());
  if (!(*found)->is_array()) return wrong_type(request, key, **found, "a sequence of bytes");
  byte_buffer out;
  out.reserve((*found)->size());
  for (const auto& item : **found) {
    auto n = whole(item, 255);
    if (!n) return not_whole(request, key, item, "u8");
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}

}  // namespace webshell::detail::args
