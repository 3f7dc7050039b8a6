// The basic URL parser's state machine (no state override: this library
// only parses whole URLs).
#include "host.hpp"
#include "percent_encode.hpp"
#include "scheme.hpp"
#include "whatwg_url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace whatwg_url {

namespace {

// Outside 0 to 255, so it cannot be mistaken for an input byte.
constexpr int eof = -1;

enum class state {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_c0_control_or_space(char c) noexcept { return static_cast<unsigned char>(c) <= 0x20; }

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Accepts "C:", "C|/x" and "C:?q" but not "C:x", where the letter is part of a longer segment.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_lower(std::string_view s, std::string_view lower) noexcept {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (detail::ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) noexcept { return s == "." || equals_lower(s, "%2e"); }

// Segments are compared in encoded form, so a dot written as "%2e" or "%2E" counts too.
bool is_double_dot_segment(std::string_view s) noexcept {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

}  // namespace

namespace detail {

// Runs over one input once and builds url_ on the way. buffer_ collects the current token, and p_
// is the position of the byte being handled. A state that wants the next state to see the same
// byte decrements p_, which cancels the increment in run().
class parser {
 public:
  // `base` may be null and is not copied, so it has to outlive run().
  parser(std::string input, const url* base) : in_(std::move(input)), base_(base) {}

  std::optional<url> run();

 private:
  [[nodiscard]] std::ptrdiff_t size() const noexcept { return static_cast<std::ptrdiff_t>(in_.size()); }
  [[nodiscard]] int at(std::ptrdiff_t i) const noexcept {
    return i >= 0 && i < size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : eof;
  }
  // Whether the input after the current code point begins with '/'.
  [[nodiscard]] bool slash_follows() const noexcept { return at(p_ + 1) == '/'; }
  [[nodiscard]] std::string_view from_pointer() const noexcept {
    return p_ >= 0 && p_ < size() ? std::string_view(in_).substr(static_cast<std::size_t>(p_)) : std::string_view();
  }
  [[nodiscard]] bool special() const noexcept { return url_.is_special(); }

  void set_host(detail::parsed_host h) {
    url_.host_kind_ = h.kind;
    url_.host_ = std::move(h.text);
  }
  // Parses the buffer as the URL's host and empties it; false when it is no host.
  [[nodiscard]] bool take_host_from_buffer() {
    auto h = parse_host(buffer_, !special());
    if (!h) return false;
    set_host(std::move(*h));
    buffer_.clear();
    return true;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // Creates an empty query, so "?" with nothing after it differs from no query, and drops one
  // copied from the base.
  void start_query() {
    url_.query_.emplace();
    state_ = state::query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = state::fragment;
  }
  // The path is kept serialised: each segment is "/" + segment.
  void shorten_path() {
    // Keeps "/C:" in a file URL, so ".." cannot climb above the drive.
    if (url_.scheme_ == "file" && url_.path_.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(url_.path_).substr(1))) {
      return;
    }
    // "/a/b" becomes "/a", and "/a" becomes empty.
    const auto slash = url_.path_.rfind('/');
    if (slash != std::string::npos) url_.path_.erase(slash);
  }
  // Gives "C:" for "/C:/x"; the view points into `path`.
  [[nodiscard]] static std::string_view first_segment(const std::string& path) noexcept {
    if (path.empty()) return {};
    const auto end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  [[nodiscard]] bool step(int c);

  std::string in_;
  const url* base_;
  url url_;
  // Empty at the start of each token, except when file_host hands a drive letter on to the path
  // state.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across "@" signs, so in "u:p@q@h" the password is "p%40q".
  bool password_token_seen_ = false;
  // Signed, because it is -1 for a moment when parsing restarts or steps back from the first byte.
  std::ptrdiff_t p_ = 0;
  state state_ = state::scheme_start;
};

std::optional<url> parser::run() {
  for (;; ++p_) {
    if (!step(at(p_))) return std::nullopt;
    if (p_ >= size()) break;
  }
  // Moves the result out, so a parser object is good for one run.
  return std::move(url_);
}

// One run of the state machine for code point (byte) `c`; false on failure.
bool parser::step(int c) {
  // Computed from the scheme set so far, which the relative state has yet to copy from the base.
  const bool special_slash = c == '/' || (special() && c == '\\');
  switch (state_) {
    case state::scheme_start:
      if (is_ascii_alpha(c)) {
        buffer_ += ascii_lower(static_cast<char>(c));
        state_ = state::scheme;
      } else {
        state_ = state::no_scheme;
        --p_;
      }
      return true;

    case state::scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        // A moved-from string has no specified content, so clear it before reuse.
        buffer_.clear();
        // Tested first, because "file" is a special scheme too but has its own states.
        if (url_.scheme_ == "file") {
          state_ = state::file;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = state::special_relative_or_authority;
        } else if (special()) {
          state_ = state::special_authority_slashes;
        } else if (slash_follows()) {
          state_ = state::path_or_authority;
          // Skips the slash that slash_follows() saw; path_or_authority looks for a second one.
          ++p_;
        } else {
          url_.opaque_path_ = true;
          state_ = state::opaque_path;
        }
      } else {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = state::no_scheme;
        // The increment in run() makes this 0, so the whole input is read again.
        p_ = -1;
      }
      return true;

    case state::no_scheme:
      // Without a base nothing relative can be resolved, and a base with an opaque path accepts a
      // fragment alone.
      if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return false;
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.path_ = base_->path_;
        url_.opaque_path_ = true;
        url_.query_ = base_->query_;
        start_fragment();
      } else {
        state_ = base_->scheme_ == "file" ? state::file : state::relative;
        --p_;
      }
      return true;

    case state::special_relative_or_authority:
      if (c == '/' && slash_follows()) {
        state_ = state::special_authority_ignore_slashes;
        ++p_;
      } else {
        state_ = state::relative;
        --p_;
      }
      return true;

    case state::path_or_authority:
      if (c == '/') {
        state_ = state::authority;
      } else {
        // One slash was already consumed; the path state writes it back in front of the segment.
        state_ = state::path;
        --p_;
      }
      return true;

    case state::relative:
      url_.scheme_ = base_->scheme_;
      // The scheme only now decides whether "\\" is a separator.
      if (c == '/' || (special() && c == '\\')) {
        state_ = state::relative_slash;
      } else {
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          // A new path drops the base's query and last segment: "c" against "/a/b" gives "/a/c".
          url_.query_.reset();
          shorten_path();
          state_ = state::path;
          --p_;
        }
      }
      return true;

    case state::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = state::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = state::authority;
      } else {
        copy_authority_from_base();
        state_ = state::path;
        --p_;
      }
      return true;

    case state::special_authority_slashes:
      state_ = state::special_authority_ignore_slashes;
      if (c == '/' && slash_follows()) {
        ++p_;
      } else {
        --p_;
      }
      return true;

    case state::special_authority_ignore_slashes:
      // Any run of "/" and "\" before the authority is skipped.
      if (c != '/' && c != '\\') {
        state_ = state::authority;
        --p_;
      }
      return true;

    case state::authority:
      if (c == '@') {
        // Only the last "@" ends the user information; earlier ones belong to it.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (const char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                         encode_set::userinfo);
        }
        buffer_.clear();
      } else if (c == eof || special_slash || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return false;
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = state::host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case state::host:
      // Inside brackets a ':' belongs to an IPv6 address and does not begin the port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty() || !take_host_from_buffer()) return false;
        state_ = state::port;
      } else if (c == eof || special_slash || c == '?' || c == '#') {
        --p_;
        if ((special() && buffer_.empty()) || !take_host_from_buffer()) return false;
        state_ = state::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return true;

    case state::port:
      if (is_ascii_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == eof || special_slash || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          std::uint32_t value = 0;
          for (const char d : buffer_) {
            value = value * 10 + static_cast<std::uint32_t>(d - '0');
            // Checked after each digit, so the value cannot overflow however long the port is;
            // leading zeros do no harm.
            if (value > std::numeric_limits<std::uint16_t>::max()) return false;
          }
          const auto port = static_cast<std::uint16_t>(value);
          if (detail::default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = port;
          }
          buffer_.clear();
        }
        state_ = state::path_start;
        --p_;
      } else {
        return false;
      }
      return true;

    case state::file:
      url_.scheme_ = "file";
      url_.host_kind_ = host_type::empty;
      url_.host_.clear();
      if (c == '/' || c == '\\') {
        state_ = state::file_slash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          url_.query_.reset();
          // A drive letter in the input replaces the whole base path; otherwise just its last
          // segment goes.
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = state::path;
          --p_;
        }
      } else {
        state_ = state::path;
        --p_;
      }
      return true;

    case state::file_slash:
      if (c == '/' || c == '\\') {
        state_ = state::file_host;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          const auto drive = first_segment(base_->path_);
          if (!starts_with_windows_drive_letter(from_pointer()) && is_normalized_windows_drive_letter(drive)) {
            url_.path_ += '/';
            url_.path_ += drive;
          }
        }
        state_ = state::path;
        --p_;
      }
      return true;

    case state::file_host:
      if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C|/x": the drive letter is the first path segment; the
          // buffer carries on into the path state.
          state_ = state::path;
        } else if (buffer_.empty()) {
          url_.host_kind_ = host_type::empty;
          url_.host_.clear();
          state_ = state::path_start;
        } else {
          if (!take_host_from_buffer()) return false;
          // Compared after parsing, so "LOCALHOST" matches too.
          if (url_.host_ == "localhost") set_host({host_type::empty, {}});
          state_ = state::path_start;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case state::path_start:
      // A special URL ends up with at least "/", even at the end of input; other schemes may keep
      // an empty path.
      if (special()) {
        state_ = state::path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != eof) {
        state_ = state::path;
        if (c != '/') --p_;
      }
      return true;

    case state::path:
      if (c == eof || special_slash || c == '?' || c == '#') {
        if (is_double_dot_segment(buffer_)) {
          // The path is kept without a closing slash, so one is added when ".." comes last:
          // "/a/b/.." gives "/a/" and "/a/b/../c" gives "/a/c".
          shorten_path();
          if (!special_slash) url_.path_ += '/';
        } else if (is_single_dot_segment(buffer_)) {
          if (!special_slash) url_.path_ += '/';
        } else {
          // Just the first segment can be a drive; "C|" is stored as "C:", the form shorten_path
          // looks for.
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path_ += '/';
          url_.path_ += buffer_;
        }
        buffer_.clear();
        if (c == '?') start_query();
        if (c == '#') start_fragment();
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), encode_set::path);
      }
      return true;

    case state::opaque_path:
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != eof) {
        append_encoded(url_.path_, static_cast<unsigned char>(c), encode_set::c0_control);
      }
      return true;

    case state::query:
      if (c == '#') {
        start_fragment();
      } else if (c != eof) {
        append_encoded(*url_.query_, static_cast<unsigned char>(c),
                       special() ? encode_set::special_query : encode_set::query);
      }
      return true;

    case state::fragment:
      // No byte leaves this state, so a later '#' stays in the fragment.
      if (c != eof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), encode_set::fragment);
      return true;
  }
  return false;
}

}  // namespace detail

// Order matters: repair the UTF-8, trim both ends, then drop tabs and line breaks, then parse.
std::optional<url> parse(std::string_view input, const url* base) {
  // The byte offsets and ICU's lengths are 32-bit; nothing this long is a URL.
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 8)) return std::nullopt;

  // Ill-formed sequences become U+FFFD before anything is removed, as
  // decoding would: otherwise a tab or newline between the bytes of a broken
  // sequence would be dropped and join them into a character (one that IDNA
  // may then map to an ASCII host letter).
  const std::string text = lumra::to_valid_utf8(input);
  std::string_view view(text);
  while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(view.size());
  // These three are dropped anywhere, so "ht\ntp:" reads as "http:"; inner spaces stay for the
  // states to handle.
  for (const char ch : view) {
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;
  }
  // The parser works on bytes; with well-formed UTF-8, encoding byte by byte
  // gives what encoding code point by code point would.
  detail::parser p(std::move(cleaned), base);
  return p.run();
}

// Returns nothing both for text that does not parse and for a URL that has no host, such as
// "about:blank".
std::optional<std::string> host_of(std::string_view input) {
  auto parsed = parse(input);
  if (!parsed || !parsed->has_host()) return std::nullopt;
  return parsed->host();
}

}  // namespace whatwg_url
