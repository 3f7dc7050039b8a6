// URL patterns: the gate's origin patterns against real and look-alike page
// URLs, and the pattern syntax of the URL Pattern Standard.
#include "whatwg_url/url_pattern.hpp"

#include "lumra/settings.hpp"
#include "whatwg_url/url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace whatwg_url {

void PrintTo(const url_pattern_init& init, std::ostream* out) {
  for (const auto* member : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
                             &init.search, &init.hash}) {
    *out << (*member ? '"' + **member + '"' : std::string("absent")) << ' ';
  }
}

}  // namespace whatwg_url

namespace {

using whatwg_url::compile_origin_pattern;
using whatwg_url::url_pattern;
using whatwg_url::url_pattern_init;

// Whether `pattern` accepts `input`, which must parse.
bool accepts(const url_pattern& pattern, std::string_view input) {
  const auto parsed = whatwg_url::parse(input);
  if (!parsed) ADD_FAILURE() << input << " does not parse";
  return parsed && pattern.test(*parsed);
}

url_pattern compiled(const lumra::result<url_pattern>& r) {
  if (!r) ADD_FAILURE() << r.error();
  return r ? r.value() : url_pattern::compile("none:none").value();
}

// The three origin patterns of the gate, from this build's settings.
std::array<url_pattern, 3> gate_patterns() {
  return {compiled(compile_origin_pattern("https://" + std::string(lumra::settings::panel_host))),
          compiled(compile_origin_pattern("https://" + std::string(lumra::settings::service_host))),
          compiled(compile_origin_pattern("https://*." + std::string(lumra::settings::platform_domain)))};
}

struct origin_case {
  const char* name;
  std::string_view url;
  std::array<bool, 3> expected;  // app host, service host, any sub-domain
};

TEST(OriginPattern, GatePatternsAgainstPageUrls) {
  ASSERT_EQ(lumra::settings::platform_domain, "lumra.test") << "configure with -C cmake/test-settings.cmake";
  const auto patterns = gate_patterns();
  const std::vector<origin_case> cases = {
      {"app host", "https://app.lumra.test/", {true, false, true}},
      {"app host, any path, query and fragment", "https://app.lumra.test/a/b?x=1#f", {true, false, true}},
      {"service host", "https://api.lumra.test/v1", {false, true, true}},
      {"http", "http://app.lumra.test/", {false, false, false}},
      {"wss", "wss://app.lumra.test/", {false, false, false}},
      {"non-default port", "https://app.lumra.test:8443/", {false, false, false}},
      {"port 80 on https", "https://app.lumra.test:80/", {false, false, false}},
      {"explicit default port", "https://app.lumra.test:443/", {true, false, true}},
      {"default port with a leading zero", "https://app.lumra.test:0443/", {true, false, true}},
      {"bare domain", "https://lumra.test/", {false, false, false}},
      {"sub-domain depth 1", "https://a.lumra.test/", {false, false, true}},
      {"sub-domain depth 2", "https://a.b.lumra.test/", {false, false, true}},
      {"sub-domain depth 3", "https://a.b.c.lumra.test/", {false, false, true}},
      {"sub-domain depth 4", "https://a.b.c.d.lumra.test/", {false, false, true}},
      {"sub-domain of the app host", "https://x.app.lumra.test/", {false, false, true}},
      // User information never changes the host that is compared.
      {"app host as user name", "https://app.lumra.test@evil.test/", {false, false, false}},
      {"app host as user and password", "https://app.lumra.test:443@evil.test/", {false, false, false}},
      {"other user name on the app host", "https://evil.test@app.lumra.test/", {true, false, true}},
      {"trailing dot", "https://app.lumra.test./", {false, false, false}},
      {"trailing dot on the domain", "https://a.lumra.test./", {false, false, false}},
      {"suffix without a dot", "https://evillumra.test/", {false, false, false}},
      {"app host as suffix without a dot", "https://evilapp.lumra.test/", {false, false, true}},
      {"domain inside another host", "https://x.lumra.test.evil.test/", {false, false, false}},
      {"domain as a label", "https://lumra.test.evil.test/", {false, false, false}},
      {"domain in the path", "https://evil.test/.lumra.test", {false, false, false}},
      {"domain in the query", "https://evil.test/?app.lumra.test", {false, false, false}},
      // Spellings that the URL parser reads as the app host itself.
      {"percent-encoded dot", "https://app%2Elumra.test/", {true, false, true}},
      {"upper case", "https://APP.LUMRA.TEST/", {true, false, true}},
      {"ideographic full stop", "https://app\u3002lumra.test/", {true, false, true}},
      {"full-width letters", "https://\uFF41\uFF50\uFF50.lumra.test/", {true, false, true}},
      // Internationalised look-alikes are other hosts.
      {"Cyrillic a in the app label", "https://\u0430pp.lumra.test/", {false, false, true}},
      {"Cyrillic a in the domain", "https://app.lumr\u0430.test/", {false, false, false}},
      {"punycode of a look-alike domain", "https://app.xn--lumr-83d.test/", {false, false, false}},
      {"IPv4 host", "https://127.0.0.1/", {false, false, false}},
      {"IPv6 host", "https://[::1]/", {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      EXPECT_EQ(accepts(patterns[i], c.url), c.expected[i]) << "pattern " << i + 1 << ": " << patterns[i].source();
    }
  }
}

TEST(OriginPattern, ConstructorStringOfTheGateTexts) {
  const auto init = whatwg_url::parse_constructor_string("https://*.lumra.test");
  ASSERT_TRUE(init) << init.error();
  url_pattern_init expected;
  expected.protocol = "https";
  expected.hostname = "*.lumra.test";
  expected.port = "";
  EXPECT_EQ(*init, expected);

  // A password must not begin like a name: "u:p" would be "u" and a group named "p".
  const auto full = whatwg_url::parse_constructor_string("https://u:1@h.test:8443/p/*/x?q=1#f");
  ASSERT_TRUE(full) << full.error();
  const url_pattern_init all{"https", "u", "1", "h.test", "8443", "/p/*/x", "q=1", "f"};
  EXPECT_EQ(*full, all);
  const auto named = whatwg_url::parse_constructor_string("https://u:p@h.test");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->username, "u:p");
  EXPECT_FALSE(named->password.has_value());
}

// The gate's rules turn an absent or empty search, hash and pathname, and
// a pathname of "/", into "*"; the Standard's constructor keeps them exact.
TEST(OriginPattern, ComponentRulesDifferFromThePlainConstructor) {
  struct rule_case {
    const char* name;
    std::string_view pattern;
    std::string_view url;
    bool origin;    // compile_origin_pattern
    bool standard;  // url_pattern::compile
  };
  const std::vector<rule_case> cases = {
      {"pathname / matches any path", "https://h.test/", "https://h.test/a/b", true, false},
      {"pathname / matches itself", "https://h.test/", "https://h.test/", true, true},
      {"a real pathname stays exact", "https://h.test/a", "https://h.test/b", false, false},
      {"empty search matches any query", "https://h.test/a?", "https://h.test/a?q", true, false},
      {"empty hash matches any fragment", "https://h.test/a#", "https://h.test/a#f", true, false},
      {"a given search stays exact", "https://h.test/a?x", "https://h.test/a?y", false, false},
      {"a given port only", "https://h.test:8443", "https://h.test:8443/", true, true},
      {"a given port refuses the default", "https://h.test:8443", "https://h.test/", false, false},
      {"no port: default port only", "https://h.test", "https://h.test:444/", false, false},
      {"a given user name is compared", "https://me@h.test", "https://you@h.test/", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accepts(compiled(compile_origin_pattern(c.pattern)), c.url), c.origin) << "origin pattern";
    EXPECT_EQ(accepts(compiled(url_pattern::compile(c.pattern)), c.url), c.standard) << "plain constructor";
  }
}

struct syntax_case {
  const char* name;
  std::string_view pattern;
  std::vector<std::string_view> matching;
  std::vector<std::string_view> not_matching;
};

TEST(UrlPattern, StandardSyntax) {
  const std::vector<syntax_case> cases = {
      {"named group is one segment",
       "https://h.test/users/:id",
       {"https://h.test/users/42"},
       {"https://h.test/users/", "https://h.test/users/42/x", "https://h.test/users"}},
      {"optional group takes its prefix",
       "https://h.test/books/:id?",
       {"https://h.test/books", "https://h.test/books/1"},
       {"https://h.test/books/", "https://h.test/books/1/2"}},
      {"zero or more segments",
       "https://h.test/files/:path*",
       {"https://h.test/files", "https://h.test/files/a", "https://h.test/files/a/b/c"},
       {"https://h.test/files/", "https://h.test/filesx"}},
      {"one or more segments",
       "https://h.test/files/:path+",
       {"https://h.test/files/a", "https://h.test/files/a/b"},
       {"https://h.test/files", "https://h.test/files/"}},
      {"full wildcard crosses segments",
       "https://h.test/a/*/c",
       {"https://h.test/a/b/c", "https://h.test/a/b/x/c", "https://h.test/a//c"},
       {"https://h.test/a/c", "https://h.test/a/b/d"}},
      {"braced group with modifier",
       "https://h.test/foo{/bar}?",
       {"https://h.test/foo", "https://h.test/foo/bar"},
       {"https://h.test/foo/", "https://h.test/foo/baz"}},
      {"repeated braced group",
       "https://h.test/{ab}+",
       {"https://h.test/ab", "https://h.test/ababab"},
       {"https://h.test/", "https://h.test/aba"}},
      {"group in the protocol",
       "http{s}?://h.test",
       {"http://h.test/", "https://h.test/x"},
       {"httpss://h.test/", "ftp://h.test/"}},
      {"segment wildcard in a hostname stops at dots",
       "https://:sub.lumra.test",
       {"https://a.lumra.test/"},
       {"https://a.b.lumra.test/", "https://lumra.test/"}},
      {"full wildcard in a hostname crosses dots",
       "https://*.lumra.test",
       {"https://a.b.lumra.test/"},
       {"https://lumra.test/"}},
      {"the wildcard regexp groups", "https://h.test/(.*)", {"https://h.test/", "https://h.test/a/b"}, {}},
      {"the pathname segment wildcard regexp",
       "https://h.test/([^\\/]+?)",
       {"https://h.test/a"},
       {"https://h.test/a/b", "https://h.test/"}},
      {"escaped asterisk is fixed text", "https://h.test/a\\*b", {"https://h.test/a*b"}, {"https://h.test/axb"}},
      {"escaped colon is fixed text", "https://h.test/\\:id", {"https://h.test/:id"}, {"https://h.test/42"}},
      {"? after a wildcard is its modifier",
       "https://h.test/*?q",
       {"https://h.test/xq", "https://h.test/q"},
       {"https://h.test/x?q"}},
      {"? after fixed text starts the search",
       "https://h.test/a?q=1",
       {"https://h.test/a?q=1"},
       {"https://h.test/a", "https://h.test/a?q=2"}},
      {"letter case of a path counts", "https://h.test/A", {"https://h.test/A"}, {"https://h.test/a"}},
      {"host is canonicalised like a URL host",
       "https://APP.\uFF4Cumra.test",
       {"https://app.lumra.test/", "https://App.Lumra.Test/"},
       {"https://app.lumra.test.x/"}},
      {"path is canonicalised like a URL path",
       "https://h.test/a b/./c",
       {"https://h.test/a%20b/c"},
       {"https://h.test/a%20b/./d"}},
      {"user name in the pattern",
       "https://me@h.test",
       {"https://me@h.test/", "https://me:pw@h.test/"},
       {"https://you@h.test/", "https://h.test/"}},
      {"IPv6 host, colons escaped",
       "https://[\\:\\:1]:8080",
       {"https://[::1]:8080/"},
       {"https://[::2]:8080/", "https://[::1]/"}},
      {"non-special scheme, opaque path", "mailto:*@lumra.test", {"mailto:a@lumra.test"}, {"mailto:a@evil.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pattern = compiled(url_pattern::compile(c.pattern));
    for (const auto u : c.matching) EXPECT_TRUE(accepts(pattern, u)) << u;
    for (const auto u : c.not_matching) EXPECT_FALSE(accepts(pattern, u)) << u;
  }
}

TEST(UrlPattern, InvalidPatternsAreRefused) {
  const std::vector<std::string_view> invalid = {
      "/relative/path",           // no protocol, and there is no base URL
      "*.lumra.test",             // a host alone is a relative path pattern
      "https://h.test/:id/:id",   // duplicate group name
      "https://h.test/:",         // a colon without a name
      "https://h.test/(",         // unclosed regexp group
      "https://h.test/()",        // empty regexp group
      "https://h.test/(?:a)",     // a regexp may not start with "?"
      "https://h.test/(\\d+)",    // other regexp groups are not supported
      "https://h.test/{a",        // unclosed brace
      "https://h.test/a}",        // stray closing brace
      "https://h.test/a\\",       // trailing backslash
      "https://h.test/+",         // modifier without a group
      "https://h.test:99999",     // port out of range
      "https://h.test:8a",        // port that is not a number
      "https://bad host.test",    // forbidden host code point
      "https://h.test%2F.evil/",  // encoded slash in a host
      "https://1.2.3.999",        // a host ending in a number that is no IPv4 address
      "https://[::1:",            // unbalanced IPv6 bracket
      "https://[::1]",            // unescaped colons in a pattern start names
      "https://[\\:\\:g]",        // not an IPv6 hostname
      "1https://h.test",          // not a scheme
  };
  for (const auto text : invalid) {
    SCOPED_TRACE(text);
    const auto pattern = url_pattern::compile(text);
    EXPECT_FALSE(pattern.ok());
    if (!pattern) {
      EXPECT_NE(pattern.error().find("invalid URL pattern"), std::string::npos) << pattern.error();
    }
    EXPECT_FALSE(compile_origin_pattern(text).ok());
  }
}

// Hostile page URLs against many wildcards: the automaton's work is linear
// in the input, where a backtracking matcher would not finish.
TEST(UrlPattern, WorkIsBoundedOnLongInputs) {
  const auto pattern = compiled(url_pattern::compile("https://*.*.*.*.*.*.*.*.lumra.test/*a*a*a*a*a*a*a*a*a*b"));
  const std::string labels(20000, '.');
  const std::string path(200000, 'a');
  EXPECT_FALSE(accepts(pattern, "https://x" + labels + "lumra.tes/" + path));
  EXPECT_FALSE(accepts(pattern, "https://a.b.c.d.e.f.g.h.lumra.test/" + path));
  EXPECT_TRUE(accepts(pattern, "https://a.b.c.d.e.f.g.h.lumra.test/" + path + "b"));
}

}  // namespace
