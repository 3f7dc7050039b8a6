/*
 * Compiles a list of pattern parts into an automaton and tests whole strings against it. The
 * constructor builds a fragment for each part, joins them in order and closes the chain with one
 * accept state. matches() then walks the text once and keeps the set of states that are live at
 * each position, so there is no backtracking and the work per character is bounded by the number
 * of states. States name each other by index into states_, because the vector may move its
 * elements as it grows.
 */
#include "pattern_matcher.hpp"

#include "lumra/text.hpp"

#include <cstddef>
#include <limits>
#include <utility>

namespace whatwg_url::detail {

// A piece of automaton with its start and the exits still to be connected.
struct component_matcher::fragment {
  std::int32_t start = -1;
  std::vector<std::pair<std::int32_t, bool>> exits;  // state, whether its `out1`
};

std::int32_t component_matcher::add(state s) {
  if (states_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw pattern_error("pattern too large");
  }
  states_.push_back(s);
  return static_cast<std::int32_t>(states_.size() - 1);
}

// Connects each open exit of `f`. A fragment is to be joined once, since a second call would
// redirect the same exits.
void component_matcher::patch(const fragment& f, std::int32_t target) {
  for (const auto& [index, second] : f.exits) {
    auto& s = states_[static_cast<std::size_t>(index)];
    (second ? s.out1 : s.out) = target;
  }
}

component_matcher::fragment component_matcher::literal(std::string_view text) {
  const std::u32string code_points = lumra::to_code_points(text);
  // Even empty text needs a start and an exit, so use a state that consumes nothing.
  if (code_points.empty()) {
    const auto jump = add({kind::jump});
    return {jump, {{jump, false}}};
  }
  fragment f;
  std::int32_t previous = -1;
  for (const char32_t c : code_points) {
    const auto s = add({kind::code_point, c});
    if (previous < 0) {
      f.start = s;
    } else {
      states_[static_cast<std::size_t>(previous)].out = s;
    }
    previous = s;
  }
  f.exits = {{previous, false}};
  return f;
}

// "[^delimiter]+?" for a segment wildcard, ".*" for a full wildcard.
component_matcher::fragment component_matcher::wildcard(part_type type, const pattern_options& options) {
  if (type == part_type::full_wildcard) {
    const auto one = add({kind::any_but_line_break});
    return with_modifier({one, {{one, false}}}, part_modifier::zero_or_more);
  }
  // A delimiter of 0 means there is none, so the wildcard takes any character.
  const auto one = options.delimiter == 0 ? add({kind::any}) : add({kind::any_but, options.delimiter});
  return with_modifier({one, {{one, false}}}, part_modifier::one_or_more);
}

// Keeps the start of `a` and takes the exits of `b`.
component_matcher::fragment component_matcher::concat(fragment a, const fragment& b) {
  patch(a, b.start);
  a.exits = b.exits;
  return a;
}

component_matcher::fragment component_matcher::with_modifier(fragment a, part_modifier modifier) {
  switch (modifier) {
    case part_modifier::none:
      return a;
    case part_modifier::optional: {
      // `out` enters the fragment and `out1` skips it, so both the old exits and the skip stay
      // open.
      const auto split = add({kind::split, 0, a.start});
      a.start = split;
      a.exits.emplace_back(split, true);
      return a;
    }
    case part_modifier::zero_or_more: {
      // The fragment loops back to the split, which is also the start, so zero passes are
      // possible.
      const auto split = add({kind::split, 0, a.start});
      patch(a, split);
      return {split, {{split, true}}};
    }
    case part_modifier::one_or_more: {
      // Same loop, but entered through the fragment, so it runs at least once.
      const auto split = add({kind::split, 0, a.start});
      patch(a, split);
      return {a.start, {{split, true}}};
    }
  }
  return a;
}

// A group part as the Standard's regular expression for it reads:
// "(?:prefix(value)suffix)modifier", and for a repeated group with a prefix
// or suffix "(?:prefix(value(?:suffix prefix value)*)suffix)" made optional
// for "*".
component_matcher::fragment component_matcher::group(const pattern_part& part, const pattern_options& options) {
  if (part.type == part_type::regexp) throw pattern_error("regular expression groups are not supported");
  const bool repeated = part.modifier == part_modifier::zero_or_more || part.modifier == part_modifier::one_or_more;
  if ((part.prefix.empty() && part.suffix.empty()) || !repeated) {
    fragment inner = concat(concat(literal(part.prefix), wildcard(part.type, options)), literal(part.suffix));
    return with_modifier(std::move(inner), part.modifier);
  }
  // Builds prefix and wildcard afresh, because a fragment can be connected in one place only. With
  // prefix "/" and modifier "+", "/a/b" can be matched as "/a" by `inner` and "/b" by `again`.
  fragment again = concat(concat(literal(part.suffix), literal(part.prefix)), wildcard(part.type, options));
  fragment inner = concat(literal(part.prefix), wildcard(part.type, options));
  inner = concat(concat(std::move(inner), with_modifier(std::move(again), part_modifier::zero_or_more)),
                 literal(part.suffix));
  return part.modifier == part_modifier::zero_or_more ? with_modifier(std::move(inner), part_modifier::optional)
                                                      : inner;
}

component_matcher::component_matcher(const std::vector<pattern_part>& parts, const pattern_options& options) {
  // Gives an empty list of parts a start too; it then matches just the empty string.
  fragment whole = literal({});
  for (const auto& part : parts) {
    fragment next =
        part.type == part_type::fixed_text ? with_modifier(literal(part.value), part.modifier) : group(part, options);
    whole = concat(std::move(whole), next);
  }
  patch(whole, add({kind::accept}));
  start_ = whole.start;
}

bool component_matcher::matches(std::string_view input) const {
  const std::u32string text = lumra::to_code_points(input);
  // The set of live states is kept free of epsilon states; `seen` holds the
  // step at which a state last joined a set, so each joins at most once.
  constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> seen(states_.size(), never);
  std::vector<std::int32_t> current;
  std::vector<std::int32_t> next;
  std::vector<std::int32_t> stack;
  const auto add_closure = [&](std::vector<std::int32_t>& set, std::int32_t from, std::size_t step) {
    stack.push_back(from);
    while (!stack.empty()) {
      const auto index = stack.back();
      stack.pop_back();
      const auto i = static_cast<std::size_t>(index);
      // The sign test comes first: a negative index turned into std::size_t would read outside
      // `seen`. The step test also ends loops between splits.
      if (index < 0 || seen[i] == step) continue;
      seen[i] = step;
      const state& s = states_[i];
      if (s.type == kind::split) {
        stack.push_back(s.out1);
        stack.push_back(s.out);
      } else if (s.type == kind::jump) {
        stack.push_back(s.out);
      } else {
        set.push_back(index);
      }
    }
  };
  add_closure(current, start_, 0);
  for (std::size_t position = 0; position < text.size(); ++position) {
    const char32_t c = text[position];
    next.clear();
    for (const auto index : current) {
      const state& s = states_[static_cast<std::size_t>(index)];
      bool consumes = false;
      switch (s.type) {
        case kind::code_point:
          consumes = c == s.value;
          break;
        case kind::any:
          consumes = true;
          break;
        case kind::any_but:
          consumes = c != s.value;
          break;
        case kind::any_but_line_break:
          consumes = c != U'\n' && c != U'\r' && c != U'\u2028' && c != U'\u2029';
          break;
        // An accept state consumes nothing, so it drops out while text is left; the whole input
        // has to match.
        default:
          break;
      }
      // The new step number lets a state that is live now join the next set too.
      if (consumes) add_closure(next, s.out, position + 1);
    }
    std::swap(current, next);
    if (current.empty()) return false;
  }
  // Empty text skips the loop and is judged by the start closure alone.
  for (const auto index : current) {
    if (states_[static_cast<std::size_t>(index)].type == kind::accept) return true;
  }
  return false;
}

}  // namespace whatwg_url::detail
