// Readers of the built-in families' arguments, with the shell's one failure
// form: "invalid args `KEY` for command `COMMAND`: REASON". Private to webshell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <lumra/result.hpp>

#include "webshell/command.hpp"

namespace webshell::detail::args {

/// The member `key` of the argument object: null when absent or JSON null
/// (then a failure when `required`), a failure for a bytes payload.
[[nodiscard]] lumra::result<const nlohmann::json*> member(const command_request& request, std::string_view key,
                                                          bool required);

/// The failure for member `key` holding `found` where `expected` was wanted.
[[nodiscard]] lumra::failure wrong_type(const command_request& request, std::string_view key,
                                        const nlohmann::json& found, std::string_view expected);

[[nodiscard]] lumra::result<std::string> text(const command_request& request, std::string_view key);
[[nodiscard]] lumra::result<std::optional<std::string>> optional_text(const command_request& request,
                                                                      std::string_view key);
[[nodiscard]] lumra::result<bool> boolean(const command_request& request, std::string_view key);
[[nodiscard]] lumra::result<double> number(const command_request& request, std::string_view key);
/// An integer in [0, 2^32), as resource and callback ids are.
[[nodiscard]] lumra::result<std::uint32_t> id(const command_request& request, std::string_view key);
[[nodiscard]] lumra::result<std::optional<std::uint32_t>> optional_id(const command_request& request,
                                                                      std::string_view key);
/// An array of strings.
[[nodiscard]] lumra::result<std::vector<std::string>> texts(const command_request& request, std::string_view key);
/// An array of integers in [0, 255].
[[nodiscard]] lumra::result<byte_buffer> bytes(const command_request& request, std::string_view key);

}  // namespace webshell::detail::args
