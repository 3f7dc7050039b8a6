// Host parsing: the piece of the parser that security decisions rest on.
#include "whatwg_url/url.hpp"

#include "lumra/settings.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using whatwg_url::host_type;

struct host_case {
  const char* name;
  std::string_view input;
  std::optional<std::string_view> host;  // absent: the parse fails
};

void expect_hosts(const std::vector<host_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = whatwg_url::parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->has_host());
    EXPECT_EQ(parsed->host(), *c.host);
  }
}


// Appends the UTF-8 form of a code point below U+10000.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Letters, digits, "-" and "." in their fullwidth forms (U+FF01 onwards).
std::string to_fullwidth(std::string_view s) {
  std::string out;
  for (const char ch : s) append_utf8(out, 0xFF01 + static_cast<unsigned>(ch - '!'));
  return out;
}

std::string replace_all(std::string_view s, char from, std::string_view to) {
  std::string out;
  for (const char ch : s) {
    if (ch == from) {
      out += to;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_encode_first(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(s[0]);
  return std::string{'%', digits[b >> 4], digits[b & 0xF]} + std::string(s.substr(1));
}

// The start-address and own-page checks compare host_of(address) with the
// panel host: every spelling below must land on the right side of that test.
TEST(panel_host, spellings_that_must_match_or_not) {
  const std::string h(lumra::settings::panel_host);
  ASSERT_GE(h.size(), 3U);
  struct row {
    std::string name;
    std::string input;
    bool same_host;
  };
  const std::vector<row> rows = {
      {"plain", "https://" + h + "/app/thoughtloft?standalone=1", true},
      {"upper-case scheme and host", "HTTPS://" + test_support::ascii_upper(h) + "/X", true},
      {"port, user info and fragment do not matter", "https://u:p@" + h + ":8443/#f", true},
      {"percent-encoded letter", "https://" + percent_encode_first(h) + "/", true},
      {"percent-encoded dots", "https://" + replace_all(h, '.', "%2E") + "/", true},
      {"ideographic full stops", "https://" + replace_all(h, '.', "\xE3\x80\x82") + "/", true},
      {"fullwidth letters", "https://" + to_fullwidth(h) + "/", true},
      {"backslashes", "https:\\\\" + h + "\\x", true},
      {"no slashes", "https:" + h + "/x", true},
      {"many slashes", "https:////" + h + "/", true},
      {"tab and newline inside", "ht\ttps://" + h.substr(0, 2) + "\n" + h.substr(2) + "/", true},
      {"surrounding spaces and controls", std::string("\x01 https://") + h + "/ \x1F", true},
      {"trailing dot", "https://" + h + "./", false},
      {"sub-domain", "https://x." + h + "/", false},
      {"as suffix of another label", "https://x" + h + "/", false},
      {"as user name", "https://" + h + "@evil.test/", false},
      {"as user name with port-like password", "https://" + h + ":443@evil.test/", false},
      {"after a backslash ends the authority", "https://evil.test\\@" + h + "/", false},
      {"in the path", "https://evil.test/" + h, false},
      {"in the query", "https://evil.test?" + h, false},
      {"as a label of a longer name", "https://" + h + ".evil.test/", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto host = whatwg_url::host_of(r.input);
    ASSERT_TRUE(host.has_value()) << r.input;
    EXPECT_EQ(*host == h, r.same_host) << "host " << *host;
  }
  EXPECT_EQ(whatwg_url::host_of("https://" + h + "./"), h + ".");
}

TEST(panel_host, delimiters_smuggled_into_the_host_fail) {
  const std::string h(lumra::settings::panel_host);
  for (const std::string& input : {
           "https://evil.test%2F" + h + "/",
           "https://evil.test%23" + h + "/",
           "https://evil.test%40" + h + "/",
           "https://evil.test%3A" + h + "/",
           "https://evil.test\xEF\xBC\x8F." + h + "/",  // fullwidth solidus maps to "/"
           "https://evil.test\xEF\xBC\x83" + h + "/",   // fullwidth number sign maps to "#"
           "https://evil.test\xEF\xBC\xA0" + h + "/",   // fullwidth commercial at maps to "@"
           "https://evil.test%00" + h + "/",
           "https://evil.test%5C" + h + "/",
       }) {
    EXPECT_FALSE(whatwg_url::parse(input).has_value()) << input;
  }
}

// A broken UTF-8 sequence reads as U+FFFD before tabs and newlines are
// removed; removing them first would join the halves of a fullwidth letter,
// which IDNA then maps to the panel host's own first letter.
TEST(panel_host, broken_utf8_split_by_tab_or_newline_does_not_join) {
  const std::string h(lumra::settings::panel_host);
  const std::string wide = to_fullwidth(h.substr(0, 1));
  ASSERT_EQ(wide.size(), 3U);
  ASSERT_EQ(whatwg_url::host_of("https://" + wide + h.substr(1) + "/"), h);
  for (const std::string& input : {
           "https://" + wide.substr(0, 1) + "\t" + wide.substr(1) + h.substr(1) + "/",
           "https://" + wide.substr(0, 2) + "\n" + wide.substr(2) + h.substr(1) + "/",
           "https://" + wide.substr(0, 1) + "\r\n" + wide.substr(1, 1) + "\t" + wide.substr(2) + h.substr(1) + "/",
       }) {
    EXPECT_FALSE(whatwg_url::parse(input).has_value()) << input;
  }
}

TEST(host, domains_go_through_idna) {
  expect_hosts({
      {"lower-cased", "https://EXAMPLE.Test/", "example.test"},
      {"non-ASCII to punycode",
       "https://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example"},
      {"upper-case non-ASCII mapped",
       "https://B\xC3\x9C"
       "CHER.example/",
       "xn--bcher-kva.example"},
      {"percent-encoded non-ASCII", "https://%C3%BCber.test/", "xn--ber-goa.test"},
      {"punycode kept", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"upper-case punycode lower-cased", "https://XN--BCHER-KVA.EXAMPLE/", "xn--bcher-kva.example"},
      {"non-transitional sharp s", "https://fa\xC3\x9F.de/", "xn--fa-hia.de"},
      {"symbols allowed", "http://\xE2\x98\x83.net/", "xn--n3h.net"},
      {"soft hyphen ignored",
       "https://a\xC2\xAD"
       "b.test/",
       "ab.test"},
      {"ideographic full stop", "https://a.test%E3%80%82b/", "a.test.b"},
      {"hyphens unchecked", "https://ab--cd.test/", "ab--cd.test"},
      {"leading hyphen in a non-ASCII label",
       "https://-b\xC3\xBC"
       "cher.test/",
       "xn---bcher-4ya.test"},
      {"underscore allowed", "https://a_b.test/", "a_b.test"},
      {"empty labels kept", "https://a..b/", "a..b"},
      {"percent-encoded letters", "https://%61%62.test/", "ab.test"},
      {"invalid punycode", "https://xn--zz.test/", std::nullopt},
      {"empty punycode label", "https://xn--.test/", std::nullopt},
      {"ASCII-only punycode label", "https://xn--abc-.test/", std::nullopt},
      {"punycode decoding to an xn-- label", "https://xn--xn---epa.test/", std::nullopt},
      {"joiner out of context",
       "https://a\xE2\x80\x8C"
       "b.test/",
       std::nullopt},
      {"bidi rule", "https://\xD9\xA0.test/", std::nullopt},
      {"maps to nothing", "http://%C2%AD/", std::nullopt},
      {"percent-encoded byte that is not UTF-8", "https://%FF.test/", std::nullopt},
      {"raw byte that is not UTF-8", "https://\xFF.test/", std::nullopt},
  });
}

// IDNA work grows faster than the domain, so a domain that needs it is
// refused past 64 KiB; ASCII names take the linear path and are not limited.
TEST(host, overlong_domains_needing_idna_fail) {
  const auto repeat = [](std::string_view s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
  };
  const auto many = whatwg_url::parse("https://" + repeat("\xC3\xBC.", 1000) + "test/");
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->host(), repeat("xn--tda.", 1000) + "test");

  constexpr std::size_t limit = 64 * 1024;
  // "\u00FC." is three bytes; "test" four.
  EXPECT_TRUE(whatwg_url::parse("https://" + repeat("\xC3\xBC.", (limit - 4) / 3) + "test/").has_value());
  EXPECT_FALSE(whatwg_url::parse("https://" + repeat("\xC3\xBC.", (limit - 4) / 3 + 1) + "test/").has_value());
  EXPECT_FALSE(whatwg_url::parse("https://" + repeat("xn--tda.", limit / 8 + 1) + "test/").has_value());
  const std::string ascii = repeat("a.", limit) + "test";
  EXPECT_EQ(whatwg_url::host_of("https://" + ascii + "/"), ascii);
}

TEST(host, forbidden_code_points_fail) {
  using namespace std::string_view_literals;
  expect_hosts({
      {"space", "http://a b/", std::nullopt},
      {"less-than", "http://a<b/", std::nullopt},
      {"greater-than", "http://a>b/", std::nullopt},
      {"caret", "http://a^b/", std::nullopt},
      {"pipe", "http://a|b/", std::nullopt},
      {"closing bracket", "http://a]b/", std::nullopt},
      {"opening bracket", "http://a[b/", std::nullopt},
      {"raw NUL", "http://a\0b/"sv, std::nullopt},
      {"DEL",
       "http://a\x7F"
       "b/",
       std::nullopt},
      {"encoded NUL", "http://a%00b/", std::nullopt},
      {"encoded control", "http://a%01b/", std::nullopt},
      {"encoded space", "http://a%20b/", std::nullopt},
      {"encoded DEL", "http://a%7Fb/", std::nullopt},
      {"encoded percent", "http://a%25b/", std::nullopt},
      {"bad percent-encoding", "http://%zz/", std::nullopt},
      {"encoded slash", "http://a%2Fb/", std::nullopt},
      {"encoded colon", "http://a%3Ab/", std::nullopt},
  });
}

TEST(host, ipv4) {
  expect_hosts({
      {"hex and short form", "http://0x7f.1/", "127.0.0.1"},
      {"one decimal number", "http://2130706433/", "127.0.0.1"},
      {"octal", "http://0177.0.0.1/", "127.0.0.1"},
      {"two parts", "http://127.1/", "127.0.0.1"},
      {"three parts", "http://127.0.1/", "127.0.0.1"},
      {"trailing dot", "http://1.2.3.4./", "1.2.3.4"},
      {"bare hex prefix", "http://0x/", "0.0.0.0"},
      {"double zero", "http://00/", "0.0.0.0"},
      {"upper-case hex", "http://0XFFFFFFFF/", "255.255.255.255"},
      {"largest number", "http://4294967295/", "255.255.255.255"},
      {"16-bit last part", "http://1.2.65535/", "1.2.255.255"},
      {"percent-encoded", "http://%31%32%37.1/", "127.0.0.1"},
      {"fullwidth digits", "http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "127.0.0.1"},
      {"ideographic full stop",
       "http://0x7f\xE3\x80\x82"
       "1/",
       "127.0.0.1"},
      {"five parts", "http://1.2.3.4.5/", std::nullopt},
      {"parts over 255", "http://256.256.256.256/", std::nullopt},
      {"too large", "http://999999999999/", std::nullopt},
      {"2^32", "http://4294967296/", std::nullopt},
      {"hex 2^32", "http://0x100000000/", std::nullopt},
      {"very long number", "http://99999999999999999999999999999/", std::nullopt},
      {"last part over 255", "http://1.2.3.256/", std::nullopt},
      {"last of three over 16 bits", "http://1.2.65536/", std::nullopt},
      {"first part over 255", "http://256.1/", std::nullopt},
      {"bad octal digit", "http://1.09/", std::nullopt},
      {"empty part", "http://1..2/", std::nullopt},
      {"leading dot", "http://.1/", std::nullopt},
      {"name then number", "http://foo.1/", std::nullopt},
      {"name then hex prefix", "http://foo.0x/", std::nullopt},
      {"name then octal-looking", "http://foo.09/", std::nullopt},
      {"number then name is a domain", "http://1.foo/", "1.foo"},
      {"bad hex last part is a domain", "http://foo.0xg/", "foo.0xg"},
      {"five numbers then a name", "http://1.2.3.4.5.a/", "1.2.3.4.5.a"},
  });
  EXPECT_EQ(whatwg_url::parse("http://0x7f.1/")->host_kind(), host_type::ipv4);
}

TEST(host, ipv6) {
  expect_hosts({
      {"loopback", "http://[::1]/", "[::1]"},
      {"uncompressed", "http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"embedded IPv4", "http://[::ffff:1.2.3.4]/", "[::ffff:102:304]"},
      {"embedded IPv4 after six groups", "http://[1:2:3:4:5:6:1.2.3.4]/", "[1:2:3:4:5:6:102:304]"},
      {"all zero", "http://[::]/", "[::]"},
      {"lower-case hex", "http://[ABCD:EF01::]/", "[abcd:ef01::]"},
      {"leading zeros dropped", "http://[0001:0002::]/", "[1:2::]"},
      {"longest zero run compressed", "http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"first of equal runs compressed", "http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
      {"single zero not compressed", "http://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]"},
      {"compression standing for one group", "http://[::1:2:3:4:5:6:7]/", "[0:1:2:3:4:5:6:7]"},
      {"with port", "http://[::1]:8080/", "[::1]"},
      {"non-special scheme", "foo://[::1]/", "[::1]"},
      {"unclosed", "http://[::1/", std::nullopt},
      {"single leading colon", "http://[:1]/", std::nullopt},
      {"nine groups", "http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"nine groups via compression", "http://[1:2:3:4:5:6:7:8::]/", std::nullopt},
      {"two compressions", "http://[1::2::3]/", std::nullopt},
      {"five hex digits", "http://[12345::]/", std::nullopt},
      {"seven groups", "http://[1:2:3:4:5:6:7]/", std::nullopt},
      {"trailing single colon", "http://[1:]/", std::nullopt},
      {"three IPv4 parts", "http://[::1.2.3]/", std::nullopt},
      {"IPv4 part over 255", "http://[::1.2.3.256]/", std::nullopt},
      {"IPv4 leading zero", "http://[::01.2.3.4]/", std::nullopt},
      {"IPv4 too late", "http://[1:2:3:4:5:6:7:1.2.3.4]/", std::nullopt},
      {"IPv4 trailing junk", "http://[::1.2.3.4x]/", std::nullopt},
      {"junk after bracket", "http://[::1]x/", std::nullopt},
      {"percent-encoded", "http://[%3A%3A1]/", std::nullopt},
      {"zone identifier", "http://[::1%25eth0]/", std::nullopt},
      {"not hex", "http://[::g]/", std::nullopt},
      {"empty", "http://[]/", std::nullopt},
  });
  EXPECT_EQ(whatwg_url::parse("http://[::1]/")->host_kind(), host_type::ipv6);
}

TEST(host, opaque_hosts_of_non_special_schemes) {
  expect_hosts({
      {"app scheme", "lumra-app://localhost/index.html", "localhost"},
      {"letter case kept", "foo://LocalHost/", "LocalHost"},
      {"non-ASCII percent-encoded", "foo://\xC3\xBC/", "%C3%BC"},
      {"percent signs kept", "foo://a%zz/", "a%zz"},
      {"no IPv4 parsing", "foo://0x7f.1/", "0x7f.1"},
      {"empty host", "foo:///x", ""},
      {"space", "foo://a b/", std::nullopt},
      {"less-than", "foo://a<b/", std::nullopt},
      {"caret", "foo://a^b/", std::nullopt},
  });
  const auto app = whatwg_url::parse("lumra-app://localhost/index.html");
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->host_kind(), host_type::opaque);
  EXPECT_FALSE(app->is_special());
  EXPECT_EQ(whatwg_url::parse("foo:///x")->host_kind(), host_type::empty);
}

TEST(host, host_of) {
  EXPECT_EQ(whatwg_url::host_of("https://Example.TEST:8443/x"), "example.test");
  EXPECT_EQ(whatwg_url::host_of("file:///etc/passwd"), "");
  EXPECT_EQ(whatwg_url::host_of("mailto:x@example.test"), std::nullopt);
  EXPECT_EQ(whatwg_url::host_of("/app/thoughtloft"), std::nullopt);
  EXPECT_EQ(whatwg_url::host_of("https://a b/"), std::nullopt);
}

}  // namespace
