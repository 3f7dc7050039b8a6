/*
 * Appends one byte to a string, as it is or percent-encoded, depending on whether in_set finds it
 * in the chosen set.
 */
#include "percent_encode.hpp"

#include "lumra/text.hpp"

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
      // The larger sets build on smaller ones: special_query and path extend query, and userinfo
      // extends path, so a character added to query reaches all of them.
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
  lumra::append_percent_encoded(out, byte);
}

}  // namespace whatwg_url::detail
