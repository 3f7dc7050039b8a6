#include "config/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

lumra::result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part)) return lumra::fail(std::string(what) + " is not a number");
  if (part.size() > 1 && part.front() == '0') return lumra::fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return lumra::fail(std::string(what) + " is out of range");
  }
  return value;
}

// The pieces between dots, empty ones included.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

// Pre-release identifiers that are all digits are numbers and may not carry
// leading zeros; build identifiers may.
lumra::result<void> check_identifiers(std::string_view part, std::string_view what, bool numeric_rule) {
  for (std::string_view ident : split_dots(part)) {
    if (ident.empty()) return lumra::fail(std::string(what) + " has an empty identifier");
    for (char c : ident) {
      if (!is_identifier_char(c)) return lumra::fail(std::string(what) + " has an invalid character");
    }
    if (numeric_rule && ident.size() > 1 && ident.front() == '0' && all_digits(ident)) {
      return lumra::fail(std::string(what) + " has a number with a leading zero");
    }
  }
  return {};
}

}  // namespace

lumra::result<semantic_version> parse_semantic_version(std::string_view text) {
  const auto fail = [](const std::string& why) { return lumra::fail("invalid semantic version: " + why); };

  std::string_view rest = text;
  std::string_view build;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return fail("empty build metadata");
  }
  std::string_view pre;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return fail("empty pre-release");
  }

  const std::vector<std::string_view> parts = split_dots(rest);
  if (parts.size() != 3) return fail("expected major.minor.patch");

  auto major = parse_number(parts[0], "major");
  if (!major.ok()) return fail(major.error());
  auto minor = parse_number(parts[1], "minor");
  if (!minor.ok()) return fail(minor.error());
  auto patch = parse_number(parts[2], "patch");
  if (!patch.ok()) return fail(patch.error());
  semantic_version v{major.value(), minor.value(), patch.value(), {}, {}};
  if (!pre.empty()) {
    auto p = check_identifiers(pre, "pre-release", true);
    if (!p.ok()) return fail(p.error());
    v.pre_release = std::string(pre);
  }
  if (!build.empty()) {
    auto b = check_identifiers(build, "build metadata", false);
    if (!b.ok()) return fail(b.error());
    v.build = std::string(build);
  }
  return v;
}

}  // namespace config
