// The families' argument kinds beyond the shell's four, built from the same
// pieces so that every failure reads alike.
#include "family_args.hpp"

#include <limits>

#include "webshell/command_args.hpp"

namespace webshell::detail::args {
namespace {

lumra::failure missing(const command_request& request, std::string_view key) {
  return lumra::fail(
      invalid_args_text(key, request.name, "command " + request.name + " missing required key " + std::string(key)));
}

// An integer in [0, limit], written without fraction or exponent; an integer
// out of range is a wrong value, anything else a wrong type.
lumra::result<std::uint64_t> whole(const command_request& request, std::string_view key, const nlohmann::json& value,
                                   std::uint64_t limit, std::string_view expected) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= limit) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::uint64_t>() <= limit) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return lumra::fail(invalid_args_text(
        key, request.name, "invalid value: integer `" + value.dump() + "`, expected " + std::string(expected)));
  }
  return wrong_type(request, key, value, expected);
}

}  // namespace

lumra::failure wrong_type(const command_request& request, std::string_view key, const nlohmann::json& found,
                          std::string_view expected) {
  return lumra::fail(unexpected_type_text(request, key, found, expected));
}

lumra::result<const nlohmann::json*> member(const command_request& request, std::string_view key, bool required) {
  auto found = find_argument(request, key);
  if (!found.ok()) return found;
  const nlohmann::json* value = *found;
  if (value != nullptr && value->is_null()) value = nullptr;
  if (value == nullptr && required) return missing(request, key);
  return value;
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
  auto n = whole(request, key, **found, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n.ok()) return lumra::fail(n.error());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

lumra::result<std::uint32_t> id(const command_request& request, std::string_view key) {
  auto value = optional_id(request, key);
  if (!value.ok()) return lumra::fail(value.error());
  if (!*value) return missing(request, key);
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
    auto n = whole(request, key, item, 255, "u8");
    if (!n.ok()) return lumra::fail(n.error());
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}

}  // namespace webshell::detail::args
