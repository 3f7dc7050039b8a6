// Percent-encode sets and helpers shared by the parser and the host parser.
#pragma once

#include <string>
#include <string_view>

#include "lumra/text.hpp"

namespace whatwg_url::detail {

enum class encode_set { c0_control, fragment, query, special_query, path, userinfo };

// Appends `byte`, percent-encoded when it is in `set`. Every set holds all
// non-ASCII bytes, so encoding a valid UTF-8 text byte by byte equals
// encoding it code point by code point.
void append_encoded(std::string& out, unsigned char byte, encode_set set);

using lumra::percent_decode;

[[nodiscard]] constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_alpha(int c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] constexpr bool is_ascii_hex_digit(int c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] constexpr int hex_value(int c) noexcept { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
using lumra::ascii_lower;

}  // namespace whatwg_url::detail
