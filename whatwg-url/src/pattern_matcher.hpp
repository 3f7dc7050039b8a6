// Matching of one component's pattern pieces. The pieces form a regular language, so
// they compile to a Thompson automaton that runs in time linear in the
// input times the pattern size: no backtracking blow-up on hostile URLs.
#pragma once

#include "pattern_parser.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace whatwg_url::detail {

class component_matcher {
 public:
  // The pieces as the Standard's generated regular expression reads them;
  // throws pattern_error for a custom regexp group, which is not supported.
  component_matcher(const std::vector<pattern_part>& parts, const pattern_options& options);

  // Whether the whole of `input` (UTF-8) matches.
  [[nodiscard]] bool matches(std::string_view input) const;

 private:
  enum class kind : std::uint8_t {
    code_point,          // consumes `value`
    any,                 // consumes any code point
    any_but,             // consumes any code point but `value`
    any_but_line_break,  // consumes what "." consumes
    split,               // epsilon to `out` and `out1`
    jump,                // epsilon to `out`
    accept,
  };
  struct state {
    kind type = kind::accept;
    char32_t value = 0;
    std::int32_t out = -1;
    std::int32_t out1 = -1;
  };
  struct fragment;

  std::int32_t add(state s);
  void patch(const fragment& f, std::int32_t target);
  fragment literal(std::string_view text);
  fragment wildcard(part_type type, const pattern_options& options);
  fragment concat(fragment a, const fragment& b);
  fragment with_modifier(fragment a, part_modifier modifier);
  fragment group(const pattern_part& part, const pattern_options& options);

  std::vector<state> states_;
  std::int32_t start_ = -1;
};

}  // namespace whatwg_url::detail
