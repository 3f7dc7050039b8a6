// The per-run key that every page command must carry back to the shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace webshell {

/// Z85 encoding (ZeroMQ RFC 32): every 4 bytes, most significant first, give
/// 5 characters. Throws std::invalid_argument unless the size is a multiple of 4.
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);

/// 16 bytes from getrandom as 20 Z85 characters. When the random source fails
/// this writes a report naming the failure to standard error and aborts.
[[nodiscard]] std::string make_invoke_key();

}  // namespace webshell
