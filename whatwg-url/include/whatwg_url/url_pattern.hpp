// URL patterns after the WHATWG URL Pattern Standard: case-sensitive, no
// base URL, matched against URLs parsed by this library. Fixed text in a
// pattern goes through the same canonicalisation as URLs do (hosts through
// the host parser, so "APP.Example.TEST" and "app.example.test" are one
// host), which is what makes a host check by pattern sound.
//
// Supported: fixed text, named groups (":name"), the full wildcard ("*"),
// groups in braces ("{...}"), the modifiers "?", "*" and "+", escapes ("\\"),
// and the two regexp groups that the Standard reads as wildcards ("(.*)"
// and the component's segment wildcard). Any other regexp group is refused,
// as are patterns without a protocol (there is no base URL).
#pragma once

#include "lumra/result.hpp"
#include "whatwg_url/url.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace whatwg_url {

/// A pattern given component by component (the Standard's URLPatternInit);
/// an absent component is one that was not given.
struct url_pattern_init {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;

  friend bool operator==(const url_pattern_init&, const url_pattern_init&) = default;
};

/// Splits a constructor string ("https://*.example.test/p?q#h") into its
/// component patterns as the Standard's constructor-string parser does.
/// A hostname without a port gives the port "" (default port only).
[[nodiscard]] lumra::result<url_pattern_init> parse_constructor_string(std::string_view text);

/// A compiled pattern. Cheap to copy; immutable, so it may be shared
/// between threads.
class url_pattern {
 public:
  /// Compiles a constructor string without base URL, as the Standard's
  /// URLPattern constructor does; components it does not give become "*".
  [[nodiscard]] static lumra::result<url_pattern> compile(std::string_view text);
  /// Compiles the given components; absent ones become "*".
  [[nodiscard]] static lumra::result<url_pattern> compile(const url_pattern_init& init);

  /// Whether every component of `input` matches.
  [[nodiscard]] bool test(const url& input) const;

  /// The text the pattern was compiled from ("" when compiled from components).
  [[nodiscard]] const std::string& source() const noexcept { return source_; }

 private:
  struct compiled;
  url_pattern() = default;
  static lumra::result<url_pattern> from_init(const url_pattern_init& init, std::string_view source);
  friend lumra::result<url_pattern> compile_origin_pattern(std::string_view text);

  std::string source_;
  std::shared_ptr<const compiled> compiled_;
};

/// Compiles an origin pattern of the command gate: `text` is a constructor
/// string; a hostname without a port matches only the default port; an
/// absent or empty search or hash, and an absent, empty or "/" pathname,
/// match anything, as does every other absent component.
/// "https://*.example.test" thus accepts every https page on a sub-domain
/// of any depth, on the default port, and not the bare domain.
[[nodiscard]] lumra::result<url_pattern> compile_origin_pattern(std::string_view text);

}  // namespace whatwg_url
