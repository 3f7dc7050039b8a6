// Text over UTF-8 byte strings, for every layer: validity and replacement,
// Unicode White_Space trimming, lower-casing, script string literals and
// percent-encoding. Backed by ICU, so every layer reads text by one set of rules.
#pragma once

#include <string>
#include <string_view>

namespace lumra {

/// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, NUL allowed).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, as a
/// decoder replaces it.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

/// The code points of `bytes`; each ill-formed sequence reads as U+FFFD,
/// as `to_valid_utf8` replaces it.
[[nodiscard]] std::u32string to_code_points(std::string_view bytes);

/// `code_points` as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::u32string_view code_points);

/// `text` without the Unicode White_Space characters at both ends; a view into `text`.
/// Ill-formed UTF-8 is never trimmed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
/// `text` with A-Z lower-cased and every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);
/// Whether `a` and `b` are equal once A-Z are lower-cased.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

/// Full Unicode lower-casing of UTF-8 text, independent of any locale.
[[nodiscard]] std::string lower_case(std::string_view text);

/// A double-quoted script string literal that evaluates to `value`. Controls,
/// format and separator characters, private-use, unassigned and combining code
/// points are escaped, so the literal reads the same in any editor or log;
/// ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::string quote_script_string(std::string_view value);

/// Appends `byte` as "%" and two upper-case hex digits.
void append_percent_encoded(std::string& out, unsigned char byte);
/// Decodes every "%XX" with two hex digits; every other byte is kept.
[[nodiscard]] std::string percent_decode(std::string_view input);

/// False for text that the JSON reader would misread rather than refuse: a NUL
/// byte, which it takes for the end of its input, or a leading byte-order mark,
/// which it skips. Neither belongs in a JSON text.
[[nodiscard]] bool fit_for_json_reader(std::string_view text);

/// Zeroes `secret` and empties it, so that no copy of a token outlives its use
/// in freed heap memory.
void wipe(std::string& secret) noexcept;

}  // namespace lumra
