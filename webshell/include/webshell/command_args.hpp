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

/// The building blocks of the four above, for arguments of other kinds.
/// "invalid args `KEY` for command `COMMAND`: REASON".
[[nodiscard]] std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
/// The member `key` of the arguments object, or null when it is absent
/// (arguments that are not an object have no members). Raw-byte arguments
/// fail with the bytes-payload text.
[[nodiscard]] lumra::result<const nlohmann::json*> find_argument(const command_request& request,
                                                                 std::string_view key);
/// The full text for a member of the wrong type: "... invalid type: integer
/// `5`, expected EXPECTED" (EXPECTED as "a string", "u64", "a boolean").
[[nodiscard]] std::string unexpected_type_text(const command_request& request, std::string_view key,
                                               const nlohmann::json& found, std::string_view expected);

}  // namespace webshell
