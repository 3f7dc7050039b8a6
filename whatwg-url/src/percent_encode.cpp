#include "percent_encode.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace whatwg_url::detail {

namespace {

bool in_set(unsigned char b, encode_set set) noexcept {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case encode_set::c0_control:
      return false;
    case encode_set::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case encode_set::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case encode_set::special_query:
      return in_set(b, encode_set::query) || b == '\'';
    case encode_set::path:
      return in_set(b, encode_set::query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case encode_set::userinfo:
      return in_set(b, encode_set::path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

}  // namespace

void append_encoded(std::string& out, unsigned char byte, encode_set set) {
  if (!in_set(byte, set)) {
    out += static_cast<char>(byte);
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

bool is_well_formed_utf8(std::string_view input) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(input.data());
  const auto length = static_cast<std::int32_t>(input.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_well_formed_utf8(std::string_view input) {
  if (is_well_formed_utf8(input)) return std::string(input);
  std::string out;
  out.reserve(input.size() + 8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(input.data());
  const auto length = static_cast<std::int32_t>(input.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace whatwg_url::detail
