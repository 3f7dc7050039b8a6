// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lumra/result.hpp"

namespace config {

struct semantic_version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  /// Dot-separated identifiers after "-", without the "-"; empty when absent.
  std::string pre_release;
  /// Dot-separated identifiers after "+", without the "+"; empty when absent.
  std::string build;

  friend bool operator==(const semantic_version&, const semantic_version&) = default;
};

/// Parses the whole text strictly: no leading "v", no surrounding spaces, no
/// leading zeros in numbers, no empty identifiers, numbers within 64 bits.
[[nodiscard]] lumra::result<semantic_version> parse_semantic_version(std::string_view text);

}  // namespace config
