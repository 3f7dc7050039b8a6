// The URL Pattern Standard's tokenizer and pattern-string parser: a pattern
// string becomes a list of parts, each fixed text canonicalised through the
// component's encoding callback.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace whatwg_url::detail {

// The Standard's TypeError: the pattern is refused. Caught at the public API.
struct pattern_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class token_type : std::uint8_t {
  open,            // "{"
  close,           // "}"
  regexp,          // "(...)"
  name,            // ":name"
  character,       // any other code point
  escaped_char,    // "\x"
  other_modifier,  // "?" or "+"
  asterisk,        // "*"
  end,
  invalid_char,  // only under the lenient policy
};

struct token {
  token_type type = token_type::end;
  std::size_t index = 0;  // in code points
  std::string value;      // UTF-8
};

enum class tokenize_policy : std::uint8_t { strict, lenient };

[[nodiscard]] std::vector<token> tokenize(std::u32string_view input, tokenize_policy policy);

enum class part_type : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class part_modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct pattern_part {
  part_type type = part_type::fixed_text;
  std::string value;  // fixed text, or a regexp's source
  part_modifier modifier = part_modifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// The delimiter and prefix code points; 0 stands for the empty string.
struct pattern_options {
  char32_t delimiter = 0;
  char32_t prefix = 0;
};

inline constexpr pattern_options default_options{};
inline constexpr pattern_options hostname_options{U'.', 0};
inline constexpr pattern_options pathname_options{U'/', U'/'};

using encoding_callback = std::function<std::string(std::string_view)>;

// Throws pattern_error when the pattern is invalid.
[[nodiscard]] std::vector<pattern_part> parse_pattern_string(std::string_view input, const pattern_options& options,
                                                             const encoding_callback& encode);

}  // namespace whatwg_url::detail
