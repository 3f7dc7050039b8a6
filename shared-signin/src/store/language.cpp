/*
 * Decides whether a language tag means Persian: the part before the first separator is lower-cased
 * and must equal one of five codes, so "FA_ir" matches and "fab" does not.
 */
#include "signin/language.hpp"

#include <array>
#include <string>

#include "lumra/text.hpp"

namespace signin {

bool is_persian_language(std::string_view tag) {
  const std::string_view trimmed = lumra::trim_white_space(tag);
  if (trimmed.empty()) return false;
  const std::string head = lumra::ascii_lower(trimmed.substr(0, trimmed.find_first_of("-.@_")));
  constexpr std::array<std::string_view, 5> persian = {"fa", "fas", "per", "pes", "prs"};
  for (std::string_view name : persian) {
    if (head == name) return true;
  }
  return false;
}

}  // namespace signin
