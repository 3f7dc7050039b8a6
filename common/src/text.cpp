/*
 * Walks UTF-8 text one code point at a time and builds the checks, conversions, trimming and
 * quoting on that walk. Two small decoders wrap ICU's macros and report a negative code point for
 * ill-formed bytes together with the length to step over, so each caller decides whether to stop,
 * replace or escape. The ASCII, percent and wiping helpers work on plain bytes instead. No state
 * is shared between calls.
 */
#include "lumra/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lumra {
namespace {

// ICU's macros index with int32_t; a window of at most one code point keeps
// them correct on texts of any length.
constexpr std::size_t max_sequence = 4;

// The code point starting at `pos` (negative when ill-formed) and its length.
UChar32 decode_forward(std::string_view text, std::size_t pos, std::size_t& length) {
  // Callers keep `pos` below the size, so the window has at least one byte and the reported length
  // is never 0; their loops rely on that to end.
  const std::string_view window = text.substr(pos, max_sequence);
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(window.data()), i, static_cast<int32_t>(window.size()), c);
  length = static_cast<std::size_t>(i);
  return c;
}

// The code point ending at `end` (negative when ill-formed) and its length.
UChar32 decode_backward(std::string_view text, std::size_t end, std::size_t& length) {
  // Near the start of the text fewer than four bytes exist; the minimum keeps the subtraction from
  // wrapping below zero.
  const std::size_t start = end - std::min(end, max_sequence);
  const std::string_view window = text.substr(start, end - start);
  auto i = static_cast<int32_t>(window.size());
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(window.data()), 0, i, c);
  length = window.size() - static_cast<std::size_t>(i);
  return c;
}

// The braces end the escape, so a hex digit that follows in the text cannot be read as part of it.
// The longest, for U+10FFFF, takes ten characters and fits the buffer.
void append_escape(std::string& out, UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

// Code points that would be invisible or would join their neighbour in a
// script source, so a literal writes them as escapes.
bool needs_escape(UChar32 c) {
  // Tested before the category, because combining marks belong to categories that the switch lets
  // through.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != 0x20;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length = 0;
    if (decode_forward(bytes, pos, length) < 0) return false;
    pos += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length = 0;
    if (decode_forward(bytes, pos, length) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

std::u32string to_code_points(std::string_view bytes) {
  std::u32string out;
  // Enough for any input, as each code point uses up at least one byte.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length = 0;
    const UChar32 c = decode_forward(bytes, pos, length);
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    pos += length;
  }
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  const auto put = [&out](std::uint32_t byte) { out += static_cast<char>(static_cast<unsigned char>(byte)); };
  for (const char32_t c : code_points) {
    const std::uint32_t v = (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c;
    if (v < 0x80) {
      put(v);
    } else if (v < 0x800) {
      // U+00E9 becomes C3 A9: the top bits give 3, the low six give 29 hex.
      put(0xC0 | (v >> 6));
      put(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      // U+20AC becomes E2 82 AC.
      put(0xE0 | (v >> 12));
      put(0x80 | ((v >> 6) & 0x3F));
      put(0x80 | (v & 0x3F));
    } else {
      // U+1F600 becomes F0 9F 98 80.
      put(0xF0 | (v >> 18));
      put(0x80 | ((v >> 12) & 0x3F));
      put(0x80 | ((v >> 6) & 0x3F));
      put(0x80 | (v & 0x3F));
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const UChar32 c = decode_forward(text, begin, length);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t length = 0;
    const UChar32 c = decode_backward(text, end, length);
    // The backward window may reach bytes before `begin`; the length test keeps `end` from passing
    // it, which would make the final subtraction wrap.
    if (c < 0 || !u_isUWhiteSpace(c) || length > end - begin) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  // Comparing with both ends given makes texts of different length unequal without reading past
  // the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string quote_script_string(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t length = 0;
    const UChar32 c = decode_forward(value, pos, length);
    // `pos` moves on before the switch so that the NUL case can look at the next byte; `start`
    // remembers where this code point began for the plain copy.
    const std::size_t start = pos;
    pos += length;
    if (c < 0) {
      // Not UTF-8: the literal stays valid with a replacement character.
      append_escape(out, 0xFFFD);
      continue;
    }
    switch (c) {
      case 0x00:
        // "\0" before a digit would read as a legacy octal escape.
        if (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
          append_escape(out, c);
        } else {
          out += "\\0";
        }
        // Inside the switch, `continue` goes to the next code point, while `break` falls through
        // to the escape test below.
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case 0x5C:
        out += "\\\\";
        continue;
      case 0x22:
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      append_escape(out, c);
    } else {
      out.append(value.substr(start, length));
    }
  }
  out += '"';
  return out;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  // High half first: 0x2F gives "%2F".
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

namespace {
int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie within the input, so "%4" at the end stays as it is, and so does "%zz".
    const int high = input[i] == '%' && i + 2 < input.size() ? hex_digit_value(input[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(input[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop adds the third step. Output is not scanned again, so
      // "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

bool fit_for_json_reader(std::string_view text) {
  return text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF");
}

void wipe(std::string& secret) noexcept {
  // Must come before `clear`, which sets the size to 0. Unlike a plain memset, explicit_bzero is
  // not optimised away when the bytes are never read again.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace lumra
