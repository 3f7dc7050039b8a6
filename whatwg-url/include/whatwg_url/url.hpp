// WHATWG URL parsing. Every host comparison in the program goes through
// this library, so hosts come out in exactly one normal form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace whatwg_url {

namespace detail {
class parser;
}

/// The kind of host a URL carries.
enum class host_type : std::uint8_t {
  none,    ///< no host at all ("mailto:x", "foo:/p")
  empty,   ///< the empty host ("file:///p", "foo://")
  domain,  ///< ASCII after IDNA processing, lower case ("xn--bcher-kva.example")
  ipv4,    ///< dotted decimal ("127.0.0.1")
  ipv6,    ///< in brackets, compressed, lower-case hex ("[::1]")
  opaque,  ///< host of a non-special scheme, percent-encoded, letter case kept
};

/// A parsed URL in normal form. Only `parse` makes one.
class url {
 public:
  /// Lower-case scheme without the colon: "https".
  [[nodiscard]] const std::string& scheme() const noexcept { return scheme_; }
  /// The scheme with its colon: "https:".
  [[nodiscard]] std::string protocol() const { return scheme_ + ':'; }
  /// True for http, https, ws, wss, ftp and file.
  [[nodiscard]] bool is_special() const noexcept;

  /// Percent-encoded user name; empty when none.
  [[nodiscard]] const std::string& username() const noexcept { return username_; }
  /// Percent-encoded password; empty when none.
  [[nodiscard]] const std::string& password() const noexcept { return password_; }

  /// False when the URL has no host; the empty host counts as a host.
  [[nodiscard]] bool has_host() const noexcept { return host_kind_ != host_type::none; }
  [[nodiscard]] host_type host_kind() const noexcept { return host_kind_; }
  /// The serialised host without port ("app.lumra.test", "127.0.0.1",
  /// "[::1]"); empty when there is none or it is the empty host.
  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  /// The same text as `host()` (the URL API's name for it).
  [[nodiscard]] const std::string& hostname() const noexcept { return host_; }
  /// The port; absent when none was given or it is the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }

  /// The serialised path, percent-encoded: "/a/b", "" (no path), or an
  /// opaque path such as "x" for "mailto:x". The URL API's pathname.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  /// True for URLs like "mailto:x" and "about:blank".
  [[nodiscard]] bool has_opaque_path() const noexcept { return opaque_path_; }
  /// The query without "?", percent-encoded; absent when there is no "?".
  [[nodiscard]] const std::optional<std::string>& query() const noexcept { return query_; }
  /// The fragment without "#", percent-encoded; absent when there is no "#".
  [[nodiscard]] const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  /// The whole URL serialised.
  [[nodiscard]] std::string href() const;
  /// The serialised origin: "https://host[:port]" for http, https, ws, wss,
  /// ftp (and blob: wrapping one of those); "null" for every opaque origin.
  [[nodiscard]] std::string origin() const;

  friend bool operator==(const url&, const url&) = default;

 private:
  friend class detail::parser;
  url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  host_type host_kind_ = host_type::none;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

/// Parses `input` as the Standard's basic URL parser does, relative to
/// `base` when one is given. `input` is UTF-8; an ill-formed sequence reads
/// as U+FFFD. Absent on failure (including relative input without a base).
[[nodiscard]] std::optional<url> parse(std::string_view input, const url* base = nullptr);

/// The serialised host of `input` parsed without base; absent when it does
/// not parse or has no host. An empty host gives "".
[[nodiscard]] std::optional<std::string> host_of(std::string_view input);

}  // namespace whatwg_url
