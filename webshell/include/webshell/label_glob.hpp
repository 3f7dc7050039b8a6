// Window and web-view label patterns: small globs matched against a whole
// label. A window's label decides which commands its pages may call.
#pragma once

#include "lumra/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell {

/// A compiled label glob, matched against the whole label, case-sensitively,
/// one code point at a time:
/// - `*` matches any run of code points, none included, "/" among them;
/// - `?` matches exactly one code point;
/// - `[abc]`, `[a-z]` match one code point of the set, `[!abc]` one not in
///   it; a `]` first in the set (after any `!`) is a member, and so is a `-`
///   first or last;
/// - every other code point matches itself; there are no escapes.
/// A `[` with no closing `]` is an ordinary character, as shells read it.
class label_glob {
 public:
  /// Fails for text that is not UTF-8 and for a range whose ends are
  /// reversed ("[z-a]"), which would match nothing.
  [[nodiscard]] static lumra::result<label_glob> compile(std::string_view source);

  /// Whether the whole of `label` matches. A label that is not UTF-8
  /// matches nothing.
  [[nodiscard]] bool matches(std::string_view label) const;

  [[nodiscard]] const std::string& source() const noexcept { return source_; }

 private:
  enum class kind : std::uint8_t { literal, any_one, any_run, set };
  struct element {
    kind type = kind::literal;
    char32_t code_point = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges{};  // inclusive
  };
  [[nodiscard]] static bool matches_one(const element& e, char32_t c) noexcept;

  label_glob() = default;
  std::string source_;
  std::vector<element> elements_;
};

}  // namespace webshell
