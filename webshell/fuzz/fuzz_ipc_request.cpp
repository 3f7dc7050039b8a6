// The command transports' request reading, on any input: a scheme request
// split into its parts, or a script message. Neither may crash, and JSON the
// fast reader takes must read the same with the JSON type's own reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <lumra/text.hpp>

#include "ipc_request.hpp"

namespace {

using namespace webshell::detail;

// Fields are separated by line feeds; a field "-" is an absent header.
std::vector<std::string_view> fields_of(std::string_view text, std::size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  fields.push_back(text);
  fields.resize(count);
  return fields;
}

std::optional<std::string_view> header(std::string_view field) {
  if (field == "-") return std::nullopt;
  return field;
}

void check_scheme_request(std::string_view text) {
  const auto f = fields_of(text, 8);
  auto outcome = read_scheme_request(scheme_request{f[0], f[1], header(f[2]), header(f[3]), header(f[4]), header(f[5]),
                                                    header(f[6]), std::string(f[7])});
  if (const auto* answer = std::get_if<scheme_answer>(&outcome)) {
    if (answer->status != 200 && answer->status != 405 && answer->status != 500) __builtin_trap();
    return;
  }
  const auto& call = std::get<scheme_call>(outcome);
  // Names reach the gate as valid UTF-8, and only POSTs become calls.
  if (f[0] != "POST" || !lumra::is_valid_utf8(call.parts.name)) __builtin_trap();
}

void check_json(std::string_view text) {
  std::string copy(text);
  auto fast = parse_json_text(copy);
  if (copy != text) __builtin_trap();
  if (!fast) return;
  auto reference = nlohmann::json::parse(text, nullptr, false);
  if (reference.is_discarded() || reference != fast.value()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_scheme_request(text);
      break;
    case 1: {
      auto parts = read_channel_message(std::string(text));
      (void)parts;
      break;
    }
    default:
      check_json(text);
  }
  return 0;
}
