#include "webshell/label_glob.hpp"

#include "lumra/text.hpp"

#include <cstddef>

namespace webshell {

lumra::result<label_glob> label_glob::compile(std::string_view source) {
  if (!lumra::is_valid_utf8(source)) return lumra::fail("label pattern is not UTF-8");
  const std::u32string text = lumra::to_code_points(source);
  label_glob glob;
  glob.source_ = std::string(source);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    if (c == U'*') {
      // Runs of "*" are one "*"; this also keeps the matcher's restarts few.
      if (glob.elements_.empty() || glob.elements_.back().type != kind::any_run)
        glob.elements_.push_back({kind::any_run});
      continue;
    }
    if (c == U'?') {
      glob.elements_.push_back({kind::any_one});
      continue;
    }
    if (c == U'[') {
      std::size_t j = i + 1;
      element set{kind::set};
      if (j < n && text[j] == U'!') {
        set.negated = true;
        ++j;
      }
      const std::size_t first = j;
      // The first member may be "]"; the set ends at the next "]".
      while (j < n && (text[j] != U']' || j == first)) {
        const char32_t low = text[j];
        if (j + 2 < n && text[j + 1] == U'-' && text[j + 2] != U']') {
          const char32_t high = text[j + 2];
          if (high < low) return lumra::fail("label pattern has a reversed range: " + glob.source_);
          set.ranges.emplace_back(low, high);
          j += 3;
        } else {
          set.ranges.emplace_back(low, low);
          ++j;
        }
      }
      if (j < n) {
        glob.elements_.push_back(std::move(set));
        i = j;
        continue;
      }
      // No closing "]": the "[" is an ordinary character.
    }
    glob.elements_.push_back({kind::literal, c});
  }
  return glob;
}

bool label_glob::matches_one(const element& e, char32_t c) noexcept {
  switch (e.type) {
    case kind::literal:
      return c == e.code_point;
    case kind::any_one:
      return true;
    case kind::set: {
      bool in = false;
      for (const auto& [low, high] : e.ranges) in = in || (c >= low && c <= high);
      return in != e.negated;
    }
    case kind::any_run:
      break;
  }
  return false;
}

// Greedy matching that, on a mismatch, lets the last "*" take one more code
// point: every element but "*" takes exactly one, so this finds a match
// whenever there is one, in at most label length times pattern length steps.
bool label_glob::matches(std::string_view label) const {
  if (!lumra::is_valid_utf8(label)) return false;
  const std::u32string text = lumra::to_code_points(label);
  const std::size_t m = elements_.size();
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t star = none;
  std::size_t star_end = 0;
  for (std::size_t l = 0; l < text.size();) {
    if (p < m && elements_[p].type == kind::any_run) {
      star = p++;
      star_end = l;
    } else if (p < m && matches_one(elements_[p], text[l])) {
      ++p;
      ++l;
    } else if (star != none) {
      p = star + 1;
      l = ++star_end;
    } else {
      return false;
    }
  }
  while (p < m && elements_[p].type == kind::any_run) ++p;
  return p == m;
}

}  // namespace webshell
