// Taking a command's page arguments by name. Every failure is the full text
// the page receives: "invalid args `KEY` for command `COMMAND`: REASON".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <lumra/result.hpp>
#include <webshell/command.hpp>

namespace webshell {

/// Present and a JSON string; null is a wrong type.
[[nodiscard]] lumra::result<std::string> required_text(const command_request& request, std::string_view key);
/// Absent or null gives none; a string gives its text.
[[nodiscard]] lumra::result<std::optional<std::string>> optional_text(const command_request& request,
                                                                      std::string_view key);
/// Absent or null gives none; any JSON number gives its value.
[[nodiscard]] lumra::result<std::optional<double>> optional_number(const command_request& request,
                                                                   std::string_view key);
/// Absent or null gives none; a non-negative integer without fraction or
/// exponent gives its value.
[[nodiscard]] lumra::result<std::optional<std::uint64_t>> optional_count(const command_request& request,
                                                                         std::string_view key);

}  // namespace webshell
