// URL patterns: the constructor-string parser, the components' encoding
// callbacks and the compiled pattern. The Standard's TypeError is thrown as
// pattern_error inside and returned as a failure at the API.
#include "whatwg_url/url_pattern.hpp"

#include "host.hpp"
#include "lumra/text.hpp"
#include "pattern_matcher.hpp"
#include "pattern_parser.hpp"
#include "percent_encode.hpp"
#include "scheme.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace whatwg_url {

namespace {

using detail::component_matcher;
using detail::encode_set;
using detail::pattern_error;
using detail::token;
using detail::token_type;

constexpr std::array<std::string_view, 6> special_schemes{"ftp", "file", "http", "https", "ws", "wss"};

// The URL parser drops ASCII tab and newline wherever they are.
std::string without_tab_or_newline(std::string_view value) {
  // Filtering comes before the emptiness checks of the callbacks, so a text of nothing but tabs
  // and newlines counts as empty there.
  std::string out;
  for (const char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string encode_each(std::string_view value, encode_set set) {
  std::string out;
  for (const char c : value) detail::append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// The encoding callbacks: fixed text in a pattern becomes what the URL
// parser would make of it in that component.

std::string canonicalize_protocol(std::string_view value) {
  // An empty text has no scheme to parse and would otherwise be refused. Any other text is parsed
  // as the scheme of a dummy URL, which also lowers its case: "HTTP" gives "http".
  if (value.empty()) return {};
  const auto parsed = parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) throw pattern_error("invalid protocol");
  return parsed->scheme();
}

std::string canonicalize_userinfo(std::string_view value) { return encode_each(value, encode_set::userinfo); }

// The Standard's host-state parse stops silently at "/", "?", "#" and ":";
// here the whole text goes to the host parser, which refuses those as
// forbidden host code points, so no part of a host pattern is dropped.
std::string canonicalize_hostname(std::string_view value, bool special) {
  const std::string text = without_tab_or_newline(value);
  if (text.empty()) return {};
  const auto host = detail::parse_host(text, !special);
  if (!host) throw pattern_error("invalid hostname");
  return host->text;
}

// A piece of an address between two groups cannot be parsed by itself, so only its characters are
// checked and its letters lowered: "[2001:DB8" gives "[2001:db8". Nothing is compressed or
// expanded.
std::string canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (!detail::is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':')
      throw pattern_error("invalid IPv6 hostname");
    out += detail::ascii_lower(c);
  }
  return out;
}

std::string canonicalize_port(std::string_view value) {
  const std::string text = without_tab_or_newline(value);
  if (text.empty()) return {};
  std::uint32_t port = 0;
  for (const char c : text) {
    if (!detail::is_ascii_digit(c)) throw pattern_error("invalid port");
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, which keeps the sum from overflowing: it is never above 65535 * 10
    // + 9. Leading zeros vanish in the result, so "0080" gives "80".
    if (port > 65535) throw pattern_error("invalid port");
  }
  return std::to_string(port);
}

std::string canonicalize_pathname(std::string_view value) {
  const std::string text = without_tab_or_newline(value);
  if (text.empty()) return {};
  const bool leading_slash = text.front() == '/';
  // "/-" keeps a leading dot segment of a pattern piece from being taken
  // as relative to nothing.
  std::string path = leading_slash ? "" : "/-";
  for (const char c : text) {
    // Parsed as a path alone, "?" and "#" are path characters, and spaces at
    // the end are not trimmed.
    if (c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20) {
      detail::append_encoded(path, static_cast<unsigned char>(c), encode_set::path);
    } else {
      path += c;
    }
  }
  // The Standard parses into a URL without scheme, which is not special.
  const auto parsed = parse("x://h" + path);
  if (!parsed) throw pattern_error("invalid pathname");
  const std::string& result = parsed->path();
  if (leading_slash) return result;
  // Dot segments can remove the added "-" as well: "a/.." leaves the path "/", which is too short
  // for substr(2) and gives an empty text.
  return result.size() > 2 ? result.substr(2) : std::string();
}

std::string canonicalize_opaque_pathname(std::string_view value) {
  return encode_each(without_tab_or_newline(value), encode_set::c0_control);
}

// The Standard's dummy URL is not special, so a search uses the query set.
std::string canonicalize_search(std::string_view value) {
  return encode_each(without_tab_or_newline(value), encode_set::query);
}

std::string canonicalize_hash(std::string_view value) {
  return encode_each(without_tab_or_newline(value), encode_set::fragment);
}

// The parser and the matcher must get the same options. The parser leaves a segment wildcard's
// value empty, so the matcher can learn the delimiter only from them.
component_matcher compile_component(std::string_view input, const detail::encoding_callback& encode,
                                    const detail::pattern_options& options = detail::default_options) {
  return component_matcher(detail::parse_pattern_string(input, options, encode), options);
}

// The protocol may itself be a pattern, so it is run against each special scheme instead of being
// compared: "http{s}?" and "*" both count as special.
bool matches_a_special_scheme(const component_matcher& protocol) {
  for (const auto scheme : special_schemes) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

// Recognises a "[" at the start, also when it is escaped or the first character in braces. The
// size check makes the look at the second character valid.
bool is_ipv6_hostname_pattern(std::string_view pattern) {
  if (pattern.size() < 2) return false;
  if (pattern[0] == '[') return true;
  return (pattern[0] == '{' || pattern[0] == '\\') && pattern[1] == '[';
}

// The order matters: in_range compares the values, and change_state relies on the components
// standing in the order they have in a URL.
enum class parse_state : std::uint8_t {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

constexpr bool in_range(parse_state s, parse_state first, parse_state last) noexcept { return s >= first && s <= last; }

// The Standard's "parse a constructor string".
class constructor_parser {
 public:
  explicit constructor_parser(std::string_view text)
      : input_(lumra::to_code_points(text)), tokens_(detail::tokenize(input_, detail::tokenize_policy::lenient)) {}

  url_pattern_init run();

 private:
  // There is always a token to fall back on, since tokenize closes every list with an end token.
  // This lets next_is_authority_slashes look two tokens ahead near the end.
  [[nodiscard]] const token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  [[nodiscard]] bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const token& t = safe_token(index);
    // The type is compared too, so that a group's value or a modifier is not taken for a
    // separator. An invalid_char counts because the ":" before "//" or before a port number has
    // that type.
    return t.value == value && (t.type == token_type::character || t.type == token_type::escaped_char ||
                                t.type == token_type::invalid_char);
  }
  [[nodiscard]] bool is_char(std::string_view value) const { return is_non_special_pattern_char(token_index_, value); }
  [[nodiscard]] bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  [[nodiscard]] bool is_search_prefix() const {
    // An unescaped "?" is tokenized as a modifier, so is_char finds only the escaped "\?" here.
    // The bare one is told from a real modifier by the token before it.
    if (is_char("?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    // "?" after a group is its modifier, not the start of the search.
    const token_type previous = safe_token(token_index_ - 1).type;
    return previous != token_type::name && previous != token_type::regexp && previous != token_type::close &&
           previous != token_type::asterisk;
  }
  // Cuts the raw pattern text, braces and escapes included, from the component's first token up to
  // but not including the current one. It is tokenized again when the component is compiled. Token
  // indexes count code points, hence the UTF-32 input.
  [[nodiscard]] std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return lumra::to_utf8(std::u32string_view(input_).substr(start, end - start));
  }
  std::optional<std::string>& component(parse_state s) {
    switch (s) {
      case parse_state::protocol:
        return result_.protocol;
      case parse_state::username:
        return result_.username;
      case parse_state::password:
        return result_.password;
      case parse_state::hostname:
        return result_.hostname;
      case parse_state::port:
        return result_.port;
      case parse_state::pathname:
        return result_.pathname;
      case parse_state::search:
        return result_.search;
      default:
        return result_.hash;
    }
  }
  // With an increment of 0 the loop in run stays on this token, so the component is read a second
  // time in the new state.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(parse_state s) {
    rewind();
    state_ = s;
  }
  void change_state(parse_state next, std::size_t skip);
  // Moves on when a pathname (where one may start), a search or a hash begins here.
  void start_pathname_search_or_hash(bool pathname_may_start) {
    if (pathname_may_start && is_char("/")) {
      change_state(parse_state::pathname, 0);
    } else if (is_search_prefix()) {
      change_state(parse_state::search, 1);
    } else if (is_char("#")) {
      change_state(parse_state::hash, 1);
    }
  }
  // Must run while the current token is the ":" behind the protocol, as that token ends the
  // component string. A protocol that does not compile throws from here.
  void compute_protocol_matches_a_special_scheme() {
    const std::string protocol = make_component_string();
    protocol_is_special_ = matches_a_special_scheme(compile_component(protocol, canonicalize_protocol));
  }
  void step();

  std::u32string input_;
  std::vector<token> tokens_;
  url_pattern_init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::ptrdiff_t ipv6_bracket_depth_ = 0;
  bool protocol_is_special_ = false;
  parse_state state_ = parse_state::init;
};

// Stores the component that ends at the current token, then moves past `skip` separator tokens to
// where the next one starts. The text has to be cut before token_index_ and state_ change. init
// and authority only look ahead, so they store nothing.
void constructor_parser::change_state(parse_state next, std::size_t skip) {
  if (state_ != parse_state::init && state_ != parse_state::authority && state_ != parse_state::done) {
    component(state_) = make_component_string();
  }
  if (state_ != parse_state::init && next != parse_state::done) {
    if (in_range(state_, parse_state::protocol, parse_state::password) &&
        in_range(next, parse_state::port, parse_state::hash) && !result_.hostname) {
      result_.hostname = "";
    }
    if (in_range(state_, parse_state::protocol, parse_state::port) &&
        in_range(next, parse_state::search, parse_state::hash) && !result_.pathname) {
      result_.pathname = protocol_is_special_ ? "/" : "";
    }
    if (in_range(state_, parse_state::protocol, parse_state::pathname) && next == parse_state::hash &&
        !result_.search) {
      result_.search = "";
    }
  }
  state_ = next;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

void constructor_parser::step() {
  switch (state_) {
    case parse_state::init:
      // A ":" outside braces shows that there is a protocol; the text is then read again from the
      // start, up to the same ":".
      if (is_char(":")) rewind_and_set_state(parse_state::protocol);
      break;
    case parse_state::protocol:
      if (is_char(":")) {
        compute_protocol_matches_a_special_scheme();
        if (next_is_authority_slashes()) {
          // Three tokens are skipped: the ":" and both slashes. Without slashes only the ":" is,
          // and a protocol that matches no special scheme goes straight to the pathname.
          change_state(parse_state::authority, 3);
        } else {
          change_state(protocol_is_special_ ? parse_state::authority : parse_state::pathname, 1);
        }
      }
      break;
    case parse_state::authority:
      // Whether the text starts with credentials is known only once an "@" turns up before "/",
      // "?" or "#". Either way the component is read again, as a username or as a hostname.
      if (is_char("@")) {
        rewind_and_set_state(parse_state::username);
      } else if (is_char("/") || is_search_prefix() || is_char("#")) {
        rewind_and_set_state(parse_state::hostname);
      }
      break;
    case parse_state::username:
      if (is_char(":")) {
        change_state(parse_state::password, 1);
      } else if (is_char("@")) {
        change_state(parse_state::hostname, 1);
      }
      break;
    case parse_state::password:
      if (is_char("@")) change_state(parse_state::hostname, 1);
      break;
    case parse_state::hostname:
      // Inside brackets a ":" belongs to the IPv6 address. In "[::1]:8080" the depth is 1 at the
      // first two colons and back to 0 at the third, which starts the port.
      if (is_char("[")) {
        ++ipv6_bracket_depth_;
      } else if (is_char("]")) {
        --ipv6_bracket_depth_;
      } else if (is_char(":") && ipv6_bracket_depth_ == 0) {
        change_state(parse_state::port, 1);
      } else {
        start_pathname_search_or_hash(true);
      }
      break;
    case parse_state::port:
      start_pathname_search_or_hash(true);
      break;
    case parse_state::pathname:
      start_pathname_search_or_hash(false);
      break;
    case parse_state::search:
      if (is_char("#")) change_state(parse_state::hash, 1);
      break;
    case parse_state::hash:
    case parse_state::done:
      break;
  }
}

url_pattern_init constructor_parser::run() {
  while (token_index_ < tokens_.size()) {
    token_increment_ = 1;
    const token_type type = tokens_[token_index_].type;
    // Tested before the group depth, so that a text with an unclosed "{" still finishes.
    if (type == token_type::end) {
      if (state_ == parse_state::init) {
        // No protocol: the whole text is a relative pattern.
        rewind();
        if (is_char("#")) {
          change_state(parse_state::hash, 1);
        } else if (is_search_prefix()) {
          change_state(parse_state::search, 1);
        } else {
          change_state(parse_state::pathname, 0);
        }
        token_index_ += token_increment_;
        continue;
      }
      if (state_ == parse_state::authority) {
        rewind_and_set_state(parse_state::hostname);
        token_index_ += token_increment_;
        continue;
      }
      change_state(parse_state::done, 0);
      break;
    }
    if (type == token_type::open) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    // Tokens inside braces are passed over, so a separator there does not end a component: the ":"
    // in "{a:}b" is not seen by step.
    if (group_depth_ > 0) {
      if (type == token_type::close) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    step();
    token_index_ += token_increment_;
  }
  // A hostname without a port means the default port. Left unset, the port would become "*" and
  // match any.
  if (result_.hostname && !result_.port) result_.port = "";
  return std::move(result_);
}

void strip_prefix(std::optional<std::string>& value, char c) {
  if (value && !value->empty() && value->front() == c) value->erase(0, 1);
}

}  // namespace

// One matcher for each component. The set is built once and held through a pointer to const, so
// patterns that share it cannot change it.
struct url_pattern::compiled {
  component_matcher protocol;
  component_matcher username;
  component_matcher password;
  component_matcher hostname;
  component_matcher port;
  component_matcher pathname;
  component_matcher search;
  component_matcher hash;
};

namespace {

// The Standard's "create a URL pattern" from an init that went through
// "process a URLPatternInit" with the type "pattern".
url_pattern_init processed(url_pattern_init init) {
  // The ":" goes first, as the port check below compares the protocol with bare scheme names.
  if (init.protocol && !init.protocol->empty() && init.protocol->back() == ':') init.protocol->pop_back();
  strip_prefix(init.search, '?');
  strip_prefix(init.hash, '#');
  for (auto* member : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
                       &init.search, &init.hash}) {
    // Only an unset component becomes a wildcard; an empty one stays empty and matches just the
    // empty text. The port check below needs this step, since it reads the protocol and the port
    // without testing them.
    if (!*member) *member = "*";
  }
  for (const auto scheme : special_schemes) {
    const auto port = detail::default_port(scheme);
    // A URL does not keep its scheme's default port, so "https" with "443" has to become an empty
    // port to match. The comparison is by exact text: "http{s}?" with "443" keeps its port.
    if (*init.protocol == scheme && port && *init.port == std::to_string(*port)) init.port = "";
  }
  return init;
}

lumra::failure pattern_failure(std::string_view text, const pattern_error& error) {
  std::string message = "invalid URL pattern";
  // A pattern compiled from an init has no source text, and its message then leaves out the
  // quotes.
  if (!text.empty()) {
    message += " \"";
    message += text;
    message += '"';
  }
  message += ": ";
  message += error.what();
  return lumra::fail(std::move(message));
}

}  // namespace

lumra::result<url_pattern_init> parse_constructor_string(std::string_view text) {
  try {
    return constructor_parser(text).run();
  } catch (const pattern_error& error) {
    return pattern_failure(text, error);
  }
}

lumra::result<url_pattern> url_pattern::from_init(const url_pattern_init& init, std::string_view source) {
  try {
    const url_pattern_init p = processed(init);
    // The protocol is compiled first because its result decides how the hostname is canonicalised
    // and how the pathname is read.
    auto protocol = compile_component(*p.protocol, canonicalize_protocol);
    const bool special = matches_a_special_scheme(protocol);
    const auto hostname_callback = [special, ipv6 = is_ipv6_hostname_pattern(*p.hostname)](std::string_view value) {
      return ipv6 ? canonicalize_ipv6_hostname(value) : canonicalize_hostname(value, special);
    };
    // With the pathname options a ":id" stops at the next "/" and can take a "/" as its prefix.
    // The opaque form has neither delimiter nor prefix.
    auto pathname = special ? compile_component(*p.pathname, canonicalize_pathname, detail::pathname_options)
                            : compile_component(*p.pathname, canonicalize_opaque_pathname);
    url_pattern pattern;
    pattern.source_ = std::string(source);
    // An exception from any of these calls leaves before the pattern is returned, so no half-built
    // pattern gets out.
    pattern.compiled_ = std::make_shared<const compiled>(compiled{
        std::move(protocol),
        compile_component(*p.username, canonicalize_userinfo),
        compile_component(*p.password, canonicalize_userinfo),
        compile_component(*p.hostname, hostname_callback, detail::hostname_options),
        compile_component(*p.port, canonicalize_port),
        std::move(pathname),
        compile_component(*p.search, canonicalize_search),
        compile_component(*p.hash, canonicalize_hash),
    });
    return pattern;
  } catch (const pattern_error& error) {
    return pattern_failure(source, error);
  }
}

lumra::result<url_pattern> url_pattern::compile(const url_pattern_init& init) { return from_init(init, {}); }

namespace {

// The parsed text, or a failure when it names no protocol: without a base
// URL a pattern cannot be relative.
lumra::result<url_pattern_init> parse_absolute(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (init && !init->protocol) return pattern_failure(text, pattern_error("no protocol and no base URL"));
  return init;
}

}  // namespace

lumra::result<url_pattern> url_pattern::compile(std::string_view text) {
  auto init = parse_absolute(text);
  if (!init) return lumra::fail(init.error());
  return from_init(*init, text);
}

lumra::result<url_pattern> compile_origin_pattern(std::string_view text) {
  auto init = parse_absolute(text);
  if (!init) return lumra::fail(init.error());
  if (init->hostname && !init->port) init->port = "";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return url_pattern::from_init(*init, text);
}

bool url_pattern::test(const url& input) const {
  // A default-constructed pattern has no matchers and matches nothing.
  if (!compiled_) return false;
  const compiled& c = *compiled_;
  const auto port = input.port();
  // Every component must match. A missing port, query or fragment is tested as an empty text, so a
  // URL ending in a bare "?" gives the same answer as one without it.
  return c.protocol.matches(input.scheme()) && c.username.matches(input.username()) &&
         c.password.matches(input.password()) && c.hostname.matches(input.hostname()) &&
         c.port.matches(port ? std::to_string(*port) : std::string()) && c.pathname.matches(input.path()) &&
         c.search.matches(input.query().value_or(std::string())) &&
         c.hash.matches(input.fragment().value_or(std::string()));
}

}  // namespace whatwg_url
