/*
 * Turns the host text of a URL into a kind and a serialised string, or into nothing when the text
 * is no host. parse_host chooses the route: bracketed text goes to the IPv6 parser, an opaque host
 * is checked and percent-encoded, and the rest is percent-decoded, mapped to ASCII, checked for
 * forbidden bytes and, when its last label is numeric, read as IPv4. Addresses are parsed to
 * numbers and written out again, so different spellings of one address give the same text. Failure
 * travels up as an empty optional. The ICU handle is the one piece of state shared between calls.
 */
#include "host.hpp"

#include "percent_encode.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace whatwg_url::detail {

namespace {

using ipv6_address = std::array<std::uint16_t, 8>;

// '%' is not in this list, so an opaque host may contain percent escapes; the domain check adds
// it.
bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Runs on text that was percent-decoded once, so a '%' found here was left over: "%2541" has
// become "%41" and is refused.
bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv6 text without its brackets.
std::optional<ipv6_address> parse_ipv6(std::string_view input) {
  ipv6_address address{};
  std::size_t group_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Yields -1 past the end, so lookahead needs no bounds check; the unsigned cast keeps bytes from
  // 0x80 up from turning negative and looking like the end.
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Holds the index of the first group after "::". The "::" itself uses up a group, so it stands
    // for at least one zero group.
    compress = ++group_index;
  }
  while (at(p) != -1) {
    if (group_index == 8) return std::nullopt;
    // The single colon after a group is consumed below, so one seen here makes a "::"; a second
    // "::" would be ambiguous.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++group_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Four digits at most keep the value within 16 bits; a fifth one fails below as an unexpected
    // character.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two groups.
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, so go back and read them again as decimal.
      p -= length;
      if (group_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_part) {
            ipv4_part = number;
          } else if (*ipv4_part == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_part = *ipv4_part * 10 + number;
          }
          if (*ipv4_part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a group: 192.168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[group_index] = static_cast<std::uint16_t>(address[group_index] * 0x100 + *ipv4_part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, while "1::" passes because a second colon follows.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[group_index] = static_cast<std::uint16_t>(value);
    ++group_index;
  }
  if (compress) {
    // Moves the groups written after "::" to the end, last one first. For "1::2:3", group_index is
    // 4 and compress is 2, so two swaps turn 1,0,2,3,0,0,0,0 into 1,0,0,0,0,0,2,3.
    std::size_t swaps = group_index - *compress;
    group_index = 7;
    while (group_index != 0 && swaps > 0) {
      std::swap(address[group_index], address[*compress + swaps - 1]);
      --group_index;
      --swaps;
    }
  } else if (group_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const ipv6_address& address) {
  // Compress the first longest run of two or more zero groups.
  std::optional<std::size_t> compress;
  // Starting at 1 rules out a lone zero group, and the strict comparison below keeps the first of
  // two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // An earlier group has already written its own ':', so one more completes the "::"; at index
      // 0 there is none before it.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    const unsigned group = address[i];
    for (unsigned shift = 16; shift != 0;) {
      shift -= 4;
      const unsigned nibble = (group >> shift) & 0xFU;
      // Skips leading zeros but keeps the last digit: 0x00a0 gives "a0" and 0 gives "0".
      if (nibble != 0 || started || shift == 0) {
        out += digits[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The value of one dotted piece, saturated above 2^32 (every such value fails
// later anyway). Absent when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // A bare "0x" leaves no digits and counts as 0.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Above every limit parse_ipv4 applies, and small enough that ceiling * 16 + 15 fits in 64 bits.
  constexpr std::uint64_t ceiling = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char ch : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(ch)) {
      digit = static_cast<unsigned>(hex_value(ch));
    } else if (ch >= '0' && ch < static_cast<char>('0' + std::min(radix, 10U))) {
      digit = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, ceiling);
  }
  return value;
}

// Returns at least one piece, even for empty input, so callers may use back(); the pieces point
// into `input`.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Catches "09", which is no valid octal number: the host then counts as IPv4 and fails there
  // instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the others leave: with two parts the limit is 2^24, so "1.2"
  // becomes (1 << 24) + 2, or 1.0.0.2.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> static_cast<unsigned>(shift)) & 0xFFU);
    if (shift != 0) out += '.';
  }
  return out;
}

const UIDNA* uts46() {
  // Non-transitional, CheckBidi and CheckJoiners on; UseSTD3ASCIIRules off
  // (the forbidden code points are checked afterwards). Created once and
  // never changed, so it is safe to share between threads.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // A failed open is kept as null, so later run_uts46 calls return absent as well.
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

enum class idna_direction { to_ascii, to_unicode };

// Runs UTS #46 processing; absent when ICU itself fails. `errors` receives
// ICU's error bits.
std::optional<std::string> run_uts46(std::string_view domain, idna_direction direction, std::uint32_t& errors) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::nullopt;
  }
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto call = direction == idna_direction::to_ascii ? uidna_nameToASCII_UTF8 : uidna_nameToUnicodeUTF8;
    const std::int32_t length = call(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                     static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU reports the length it needs, so the second attempt has room.
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // Faults in the name itself show up in these bits, not in `status`, so the caller has to look
    // at them too.
    errors = info.errors;
    return out;
  }
  return std::nullopt;
}

bool starts_with_xn(std::string_view label) noexcept {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// The Standard's "domain to ASCII" with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    bool has_xn_label = false;
    // An "xn--" label is ASCII but has to go through ICU, which checks its encoded form.
    for (const auto label : split_on_dots(domain)) has_xn_label = has_xn_label || starts_with_xn(label);
    if (!has_xn_label) {
      // UTS #46 maps ASCII only by lower-casing it.
      std::string out(domain);
      for (char& ch : out) ch = ascii_lower(ch);
      return out;
    }
  }

  // ICU's UTS #46 processing takes time quadratic in the number of labels it
  // rewrites (megabytes of "\u00FC." take minutes), so a domain that needs it
  // is refused past a size no real host comes near. Fails closed.
  constexpr std::size_t max_idna_input = 64 * 1024;
  if (domain.size() > max_idna_input) return std::nullopt;

  std::uint32_t errors = 0;
  auto result = run_uts46(domain, idna_direction::to_ascii, errors);
  if (!result) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((errors & ~ignored) != 0) return std::nullopt;
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
    // Without CheckHyphens a label may still not decode to one beginning
    // with "xn--"; ICU folds that case into the hyphen check.
    std::uint32_t unicode_errors = 0;
    const auto unicode = run_uts46(*result, idna_direction::to_unicode, unicode_errors);
    if (!unicode) return std::nullopt;
    for (const auto label : split_on_dots(*unicode)) {
      // A label like "ab--cd" sets the same error bit and passes here.
      if (starts_with_xn(label)) return std::nullopt;
    }
  }
  for (const char ch : *result) {
    if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
  }
  // Mapping can remove every character, as with a domain made of soft hyphens.
  if (result->empty()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<parsed_host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return parsed_host{host_type::ipv6, serialize_ipv6(*address)};
  }

  if (is_opaque) {
    std::string out;
    for (const char ch : input) {
      const auto b = static_cast<unsigned char>(ch);
      if (is_forbidden_host_code_point(b)) return std::nullopt;
      append_encoded(out, b, encode_set::c0_control);
    }
    // The braces evaluate left to right, so out.empty() is read before `out` is moved from.
    return parsed_host{out.empty() ? host_type::empty : host_type::opaque, std::move(out)};
  }

  if (input.empty()) return std::nullopt;
  // Percent-decoding happens before IDNA and the forbidden code point check,
  // so "%2F" or "%00" cannot smuggle a delimiter into a host. Bytes that are
  // not UTF-8 would decode to U+FFFD, which UTS #46 disallows.
  const std::string domain = percent_decode(input);
  if (!lumra::is_valid_utf8(domain)) return std::nullopt;
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // Checked after mapping, since mapping can produce delimiters: full-width U+FF0F becomes '/'.
  for (const char ch : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  // Works on the mapped text: "0x7F.1" arrives as "0x7f.1" and gives 127.0.0.1.
  if (ends_in_a_number(*ascii_domain)) {
    const auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return parsed_host{host_type::ipv4, serialize_ipv4(*ipv4)};
  }
  return parsed_host{host_type::domain, std::move(*ascii_domain)};
}

}  // namespace whatwg_url::detail
