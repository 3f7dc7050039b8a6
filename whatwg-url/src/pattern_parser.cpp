/*
 * Turns pattern text into the list of parts a matcher is built from, in two passes. The tokenizer
 * cuts the text into tokens with UTF-8 values and code point offsets, closed by an end token, and
 * the parser walks them with one cursor. Fixed text gathers in a pending buffer and is encoded in
 * one call when a group or the end arrives, so the encoding callback sees neighbouring characters
 * together. Under the strict policy a bad character throws pattern_error; the lenient policy
 * records it as a token and goes on.
 */
#include "pattern_parser.hpp"

#include "lumra/text.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace whatwg_url::detail {

namespace {

// A digit cannot start a name, so the ":" in ":8080" begins no group, and the numbers given to
// unnamed groups cannot clash with a written name.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == U'$' || c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (first) return u_hasBinaryProperty(cp, UCHAR_ID_START) != 0;
  return c == U'\u200C' || c == U'\u200D' || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0;
}

constexpr bool is_ascii(char32_t c) noexcept { return c < 0x80; }

class tokenizer {
 public:
  tokenizer(std::u32string_view input, tokenize_policy policy) : input_(input), policy_(policy) {}

  std::vector<token> run();

 private:
  void get_next_code_point() { code_point_ = input_[next_index_++]; }
  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  // The token stores index_ before it moves on, so its index is where its syntax starts, while the
  // value may start later: for ":id" at 4 the index is 4 and the value is cut from 5.
  void add_token(token_type type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back({type, index_, lumra::to_utf8(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_token_with_default_length(token_type type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token_with_default_position_and_length(token_type type) {
    add_token_with_default_length(type, next_index_, index_);
  }
  // When lenient, the scan resumes at next_position, so what follows the offending character is
  // tokenized afresh: "(é)" gives an invalid "(" and then two plain characters.
  void tokenizing_error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == tokenize_policy::strict) throw pattern_error("invalid character in pattern");
    add_token_with_default_length(token_type::invalid_char, next_position, value_position);
  }
  void name_token();
  void regexp_token();

  std::u32string_view input_;
  tokenize_policy policy_;
  std::vector<token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

std::vector<token> tokenizer::run() {
  while (index_ < input_.size()) {
    seek_and_get_next_code_point(index_);
    switch (code_point_) {
      case U'*':
        add_token_with_default_position_and_length(token_type::asterisk);
        break;
      case U'+':
      case U'?':
        add_token_with_default_position_and_length(token_type::other_modifier);
        break;
      case U'\\': {
        // get_next_code_point does not check bounds, so a backslash in last place must be caught
        // before the read.
        if (index_ == input_.size() - 1) {
          tokenizing_error(next_index_, index_);
          break;
        }
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token_with_default_length(token_type::escaped_char, next_index_, escaped_index);
        break;
      }
      case U'{':
        add_token_with_default_position_and_length(token_type::open);
        break;
      case U'}':
        add_token_with_default_position_and_length(token_type::close);
        break;
      case U':':
        name_token();
        break;
      case U'(':
        regexp_token();
        break;
      default:
        add_token_with_default_position_and_length(token_type::character);
        break;
    }
  }
  // The end token has an empty value and sits one past the last code point. It stops the parser's
  // cursor and lets the last component be cut by the difference of two token indexes.
  add_token_with_default_length(token_type::end, index_, index_);
  return std::move(tokens_);
}

void tokenizer::name_token() {
  std::size_t name_position = next_index_;
  const std::size_t name_start = name_position;
  while (name_position < input_.size()) {
    seek_and_get_next_code_point(name_position);
    // The loop reads one code point past the name, but name_position moves only over accepted
    // ones, so the terminator is left for the next token. For ":id/" it stays at 3 and the value
    // is "id".
    if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
    name_position = next_index_;
  }
  if (name_position <= name_start) {
    tokenizing_error(name_start, index_);
    return;
  }
  add_token(token_type::name, name_position, name_start, name_position - name_start);
}

// Finds the closing parenthesis by counting depth. An escaped one does not count, since a
// backslash and the code point behind it are passed over together. For "(a(?:b))" the depth goes
// 1, 2, 1, 0 and the value is "a(?:b)".
void tokenizer::regexp_token() {
  std::size_t depth = 1;
  std::size_t regexp_position = next_index_;
  const std::size_t regexp_start = regexp_position;
  while (regexp_position < input_.size()) {
    seek_and_get_next_code_point(regexp_position);
    if (!is_ascii(code_point_) || (regexp_position == regexp_start && code_point_ == U'?')) {
      tokenizing_error(regexp_start, index_);
      return;
    }
    if (code_point_ == U'\\') {
      if (regexp_position == input_.size() - 1) {
        tokenizing_error(regexp_start, index_);
        return;
      }
      get_next_code_point();
      if (!is_ascii(code_point_)) {
        tokenizing_error(regexp_start, index_);
        return;
      }
      regexp_position = next_index_;
      continue;
    }
    if (code_point_ == U')') {
      --depth;
      if (depth == 0) {
        regexp_position = next_index_;
        break;
      }
    } else if (code_point_ == U'(') {
      ++depth;
      if (regexp_position == input_.size() - 1) {
        tokenizing_error(regexp_start, index_);
        return;
      }
      // Only non-capturing groups ("(?") may nest.
      const std::size_t temporary_position = next_index_;
      get_next_code_point();
      if (code_point_ != U'?') {
        tokenizing_error(regexp_start, index_);
        return;
      }
      // The look at the "?" moved next_index_; it is put back so that the loop reads the "?" as an
      // ordinary character.
      next_index_ = temporary_position;
    }
    regexp_position = next_index_;
  }
  if (depth != 0) {
    tokenizing_error(regexp_start, index_);
    return;
  }
  // regexp_position is one past the closing parenthesis, hence the extra one taken off: "(ab)" at
  // 0 gives 4 - 1 - 1 = 2.
  const std::size_t regexp_length = regexp_position - regexp_start - 1;
  if (regexp_length == 0) {
    tokenizing_error(regexp_start, index_);
    return;
  }
  add_token(token_type::regexp, regexp_position, regexp_start, regexp_length);
}

std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (const char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string code_point_string(char32_t c) { return c == 0 ? std::string() : lumra::to_utf8(std::u32string(1, c)); }

class pattern_parser {
 public:
  // The segment wildcard's source is built only to be compared with a group's source in add_part.
  // With the delimiter "/" it is "[^\/]+?", as the slash gets escaped too.
  pattern_parser(std::string_view input, const pattern_options& options, const encoding_callback& encode)
      : tokens_(tokenize(lumra::to_code_points(input), tokenize_policy::strict)),
        options_(options),
        encode_(encode),
        segment_wildcard_regexp_("[^" + escape_regexp_string(code_point_string(options.delimiter)) + "]+?") {}

  std::vector<pattern_part> run();

 private:
  // The returned pointers stay valid because tokens_ does not change after construction. Only the
  // last step of run consumes the end token, so index_ is in range here.
  const token* try_consume(token_type type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const token* try_consume_modifier() {
    if (const token* t = try_consume(token_type::other_modifier)) return t;
    return try_consume(token_type::asterisk);
  }
  // After a name an asterisk is left alone, because there it is the modifier: ":x*" repeats the
  // group, while a bare "*" is a wildcard.
  const token* try_consume_regexp_or_wildcard(const token* name) {
    const token* t = try_consume(token_type::regexp);
    if (name == nullptr && t == nullptr) t = try_consume(token_type::asterisk);
    return t;
  }
  void consume_required(token_type type) {
    if (try_consume(type) == nullptr) throw pattern_error("unexpected token in pattern");
  }
  std::string consume_text() {
    std::string out;
    for (;;) {
      const token* t = try_consume(token_type::character);
      if (t == nullptr) t = try_consume(token_type::escaped_char);
      if (t == nullptr) return out;
      out += t->value;
    }
  }
  // Has to run before another part is pushed, or the gathered text would land behind the group it
  // precedes.
  void maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return;
    std::string encoded = encode_(pending_fixed_value_);
    pending_fixed_value_.clear();
    parts_.push_back({part_type::fixed_text, std::move(encoded), part_modifier::none, {}, {}, {}});
  }
  void add_part(const std::string& prefix, const token* name_token, const token* regexp_or_wildcard,
                const std::string& suffix, const token* modifier_token);

  std::vector<token> tokens_;
  pattern_options options_;
  // Held by reference, so the callback must outlive the parser; parse_pattern_string uses the
  // parser within one expression.
  const encoding_callback& encode_;
  std::string segment_wildcard_regexp_;
  std::vector<pattern_part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::uint64_t next_numeric_name_ = 0;
};

// Each turn tries a plain character first, since it may be the prefix of the group behind it. With
// the pathname options "/a/:id" gives the fixed text "/a" and a group with the prefix "/"; with
// the default options the second "/" joins the fixed text instead.
std::vector<pattern_part> pattern_parser::run() {
  const std::string options_prefix = code_point_string(options_.prefix);
  while (index_ < tokens_.size()) {
    const token* char_token = try_consume(token_type::character);
    const token* name_token = try_consume(token_type::name);
    const token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
    if (name_token != nullptr || regexp_or_wildcard != nullptr) {
      std::string prefix = char_token != nullptr ? char_token->value : std::string();
      if (!prefix.empty() && prefix != options_prefix) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      maybe_add_part_from_pending_fixed_value();
      const token* modifier_token = try_consume_modifier();
      add_part(prefix, name_token, regexp_or_wildcard, {}, modifier_token);
      continue;
    }
    // An escaped character is tried only here, so it is fixed text even when a group follows and
    // never becomes that group's prefix.
    const token* fixed_token = char_token != nullptr ? char_token : try_consume(token_type::escaped_char);
    if (fixed_token != nullptr) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    if (try_consume(token_type::open) != nullptr) {
      const std::string prefix = consume_text();
      const token* group_name = try_consume(token_type::name);
      const token* group_regexp = try_consume_regexp_or_wildcard(group_name);
      const std::string suffix = consume_text();
      consume_required(token_type::close);
      const token* modifier_token = try_consume_modifier();
      add_part(prefix, group_name, group_regexp, suffix, modifier_token);
      continue;
    }
    // What is left must be the end token: a stray "}" or a leading "+" throws here. Consuming the
    // end token also ends the loop.
    maybe_add_part_from_pending_fixed_value();
    consume_required(token_type::end);
  }
  return std::move(parts_);
}

void pattern_parser::add_part(const std::string& prefix, const token* name_token, const token* regexp_or_wildcard,
                              const std::string& suffix, const token* modifier_token) {
  part_modifier modifier = part_modifier::none;
  if (modifier_token != nullptr) {
    if (modifier_token->value == "?") modifier = part_modifier::optional;
    if (modifier_token->value == "*") modifier = part_modifier::zero_or_more;
    if (modifier_token->value == "+") modifier = part_modifier::one_or_more;
  }
  // Braces without a modifier add nothing, so "a{b}c" gathers as "abc" and is encoded as one text.
  // The suffix is empty here, since without a group the first consume_text took all the text.
  if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == part_modifier::none) {
    pending_fixed_value_ += prefix;
    return;
  }
  maybe_add_part_from_pending_fixed_value();
  if (name_token == nullptr && regexp_or_wildcard == nullptr) {
    // A "{text}" group with a modifier: optional or repeated fixed text.
    if (prefix.empty()) return;
    parts_.push_back({part_type::fixed_text, encode_(prefix), modifier, {}, {}, {}});
    return;
  }
  std::string regexp_value;
  if (regexp_or_wildcard == nullptr) {
    regexp_value = segment_wildcard_regexp_;
  } else if (regexp_or_wildcard->type == token_type::asterisk) {
    regexp_value = ".*";
  } else {
    regexp_value = regexp_or_wildcard->value;
  }
  part_type type = part_type::regexp;
  // The type is decided by the source text, so a written "(.*)" becomes the same full wildcard as
  // "*". The value is cleared because the type, with the options' delimiter, already tells all of
  // it.
  if (regexp_value == segment_wildcard_regexp_) {
    type = part_type::segment_wildcard;
    regexp_value.clear();
  } else if (regexp_value == ".*") {
    type = part_type::full_wildcard;
    regexp_value.clear();
  }
  std::string name;
  if (name_token != nullptr) {
    name = name_token->value;
  } else {
    name = std::to_string(next_numeric_name_++);
  }
  // Fixed-text parts have an empty name, which no group can have, so they never count as
  // duplicates.
  for (const auto& part : parts_) {
    if (part.name == name) throw pattern_error("duplicate group name in pattern");
  }
  parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), encode_(prefix), encode_(suffix)});
}

}  // namespace

std::vector<token> tokenize(std::u32string_view input, tokenize_policy policy) {
  return tokenizer(input, policy).run();
}

std::vector<pattern_part> parse_pattern_string(std::string_view input, const pattern_options& options,
                                               const encoding_callback& encode) {
  return pattern_parser(input, options, encode).run();
}

}  // namespace whatwg_url::detail
