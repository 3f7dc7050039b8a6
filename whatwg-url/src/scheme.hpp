// The special schemes and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace whatwg_url::detail {

[[nodiscard]] inline std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Every special scheme but "file" has a default port.
[[nodiscard]] inline bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "file" || default_port(scheme).has_value();
}

}  // namespace whatwg_url::detail
