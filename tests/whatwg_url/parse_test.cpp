// Whole-URL parsing and serialisation.
#include "whatwg_url/url.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

struct href_case {
  const char* name;
  std::string_view input;
  std::optional<std::string_view> href;  // absent: the parse fails
};

// Checks each row, and that every result reads back as itself: a
// serialisation that re-parses differently would let two checks disagree.
void expect_hrefs(const std::vector<href_case>& cases, const whatwg_url::url* base = nullptr) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = whatwg_url::parse(c.input, base);
    if (!c.href) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.input;
    EXPECT_EQ(parsed->href(), *c.href);
    const auto again = whatwg_url::parse(parsed->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed) << again->href();
  }
}

TEST(parse, failures_without_base) {
  expect_hrefs({
      {"empty", "", std::nullopt},
      {"only spaces", "   ", std::nullopt},
      {"absolute path", "/app/thoughtloft", std::nullopt},
      {"scheme-relative", "//example.test/x", std::nullopt},
      {"bare host and path", "example.test/x", std::nullopt},
      {"scheme starting with a digit", "1https://h/", std::nullopt},
      {"leading colon", ":foo", std::nullopt},
      {"scheme only", "https:", std::nullopt},
      {"no host", "https://", std::nullopt},
      {"only slashes", "https:///", std::nullopt},
      {"backslash only", "https:\\", std::nullopt},
      {"empty host before query", "http://?x", std::nullopt},
      {"empty host before fragment", "http://#x", std::nullopt},
      {"empty host with port", "https://:443/", std::nullopt},
      {"empty host after user info", "https://user@/", std::nullopt},
      {"empty host after user info at end", "https://user@", std::nullopt},
      {"empty host after user info with port", "https://user:pw@:8080/", std::nullopt},
      {"non-special empty host after user info", "foo://user@/", std::nullopt},
  });
}

TEST(parse, scheme_and_authority_normalisation) {
  expect_hrefs({
      {"case", "HTTPS://EXAMPLE.Test/X", "https://example.test/X"},
      {"empty path becomes /", "https://h", "https://h/"},
      {"leading and trailing spaces", "  https://h/  ", "https://h/"},
      {"leading and trailing C0 controls", "\0\x1Fhttps://h/\x01 "sv, "https://h/"},
      {"tab, newline and CR anywhere", "ht\ttps://h\n/p\ra\tth", "https://h/path"},
      {"inner spaces kept in path", "https://h/a b", "https://h/a%20b"},
      {"missing slashes", "https:h/x", "https://h/x"},
      {"mixed slashes", "https:/\\/\\h/x", "https://h/x"},
      {"three slashes", "https:///x", "https://x/"},
      {"backslash path separators", "https://h\\a\\b", "https://h/a/b"},
      {"scheme with + - .", "h+T-t.P://x", "h+t-t.p://x"},
      {"non-special keeps backslash", "foo://h/a\\b", "foo://h/a\\b"},
      {"ill-formed UTF-8 replaced", "http://h/\xFF", "http://h/%EF%BF%BD"},
      {"ill-formed UTF-8 split by a tab stays ill-formed", "http://h/\xC3\t\xBC", "http://h/%EF%BF%BD%EF%BF%BD"},
  });
}

TEST(parse, user_info) {
  expect_hrefs({
      {"user and password", "https://user:pw@host/", "https://user:pw@host/"},
      {"encoded characters, later @ kept", "https://us er:p@w@host/", "https://us%20er:p%40w@host/"},
      {"two at signs in user name", "https://a@b@c/", "https://a%40b@c/"},
      {"second colon encoded", "https://a:b:c@host/", "https://a:b%3Ac@host/"},
      {"empty both dropped", "https://:@host/", "https://host/"},
      {"bare at sign dropped", "https://@host/", "https://host/"},
      {"empty password dropped", "https://user:@host/", "https://user@host/"},
      {"password only", "https://:pw@host/", "https://:pw@host/"},
      {"non-ASCII encoded", "https://\xC3\xBC:\xC3\x9F@host/", "https://%C3%BC:%C3%9F@host/"},
      {"percent kept", "https://u%40x@host/", "https://u%40x@host/"},
      {"with IPv6 and port", "https://u:p@[::1]:8080/p", "https://u:p@[::1]:8080/p"},
      {"at sign in path is not user info", "https://a/b@c/", "https://a/b@c/"},
      {"at sign in query is not user info", "https://a?b@c/", "https://a/?b@c/"},
      {"backslash ends a special authority", "https://u\\@host/", "https://u/@host/"},
      {"backslash is user info in non-special", "foo://u\\@host/", "foo://u%5C@host/"},
  });
  const auto u = whatwg_url::parse("https://us er:p@w@host/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "p%40w");
  EXPECT_EQ(u->host(), "host");
}

TEST(parse, ports) {
  expect_hrefs({
      {"https default dropped", "https://h:443/", "https://h/"},
      {"other port kept", "https://h:8443/", "https://h:8443/"},
      {"leading zeros", "https://h:0443/", "https://h/"},
      {"many leading zeros", "https://h:00000000000000000000443/", "https://h/"},
      {"largest", "https://h:65535/", "https://h:65535/"},
      {"zero", "https://h:0/", "https://h:0/"},
      {"empty port", "https://h:/", "https://h/"},
      {"http default dropped", "http://h:80/", "http://h/"},
      {"http keeps 443", "http://h:443/", "http://h:443/"},
      {"ws default", "ws://h:80/", "ws://h/"},
      {"wss default", "wss://h:443/", "wss://h/"},
      {"ftp default", "ftp://h:21/", "ftp://h/"},
      {"non-special has no default", "foo://h:80/", "foo://h:80/"},
      {"port before query", "https://h:8443?q", "https://h:8443/?q"},
      {"port before backslash", "https://h:8443\\p", "https://h:8443/p"},
      {"out of range", "https://h:65536/", std::nullopt},
      {"far out of range", "https://h:99999999999999999999/", std::nullopt},
      {"letter", "https://h:8a/", std::nullopt},
      {"sign", "https://h:-1/", std::nullopt},
      {"space", "https://h: 1/", std::nullopt},
      {"two colons", "https://h:1:2/", std::nullopt},
  });
  EXPECT_EQ(whatwg_url::parse("https://h:8443/")->port(), 8443);
  EXPECT_EQ(whatwg_url::parse("https://h:443/")->port(), std::nullopt);
}

TEST(parse, path_segments) {
  expect_hrefs({
      {"dot segments", "https://h/a/./b/../c", "https://h/a/c"},
      {"encoded dot segments", "https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
      {"half-encoded double dots", "https://h/a/.%2E/c", "https://h/c"},
      {"other half-encoded double dots", "https://h/a/%2e./c", "https://h/c"},
      {"above the root", "https://h/a/../../../b", "https://h/b"},
      {"only dots", "https://h/..", "https://h/"},
      {"trailing double dot", "https://h/a/..", "https://h/"},
      {"double dot before query", "https://h/a/..?q", "https://h/?q"},
      {"trailing single dot", "https://h/a/b/.", "https://h/a/b/"},
      {"dots inside names kept", "https://h/..a/a..", "https://h/..a/a.."},
      {"encoded slash is not a separator", "https://h/%2e%2e%2fx", "https://h/%2e%2e%2fx"},
      {"backslash double dots", "https://h/a\\..\\b", "https://h/b"},
      {"non-special dot segments", "foo://h/a/../b", "foo://h/b"},
      {"non-special backslash is data", "foo://h/a\\..\\b", "foo://h/a\\..\\b"},
      {"path percent-encoding", "https://h/a b\"<>`{}|%zz", "https://h/a%20b%22%3C%3E%60%7B%7D|%zz"},
      {"non-ASCII and controls",
       "https://h/\xC3\xBC\x7F/a\x01"
       "b",
       "https://h/%C3%BC%7F/a%01b"},
      {"non-special without host", "foo:/a/b", "foo:/a/b"},
      {"empty first segment without host", "foo:/.//a", "foo:/.//a"},
      {"empty first segment after dots", "foo:/a/..//b", "foo:/.//b"},
      {"empty first segment with host", "foo://h//a", "foo://h//a"},
      {"non-special empty path", "lumra-app://localhost", "lumra-app://localhost"},
      {"non-special query without path", "foo://h?x", "foo://h?x"},
      {"non-special empty host", "foo://", "foo://"},
  });
}

TEST(parse, query_and_fragment) {
  expect_hrefs({
      {"special query set", "https://h/?a b\"<>'`{}", "https://h/?a%20b%22%3C%3E%27`{}"},
      {"non-special keeps apostrophe", "foo://h/?a b'", "foo://h/?a%20b'"},
      {"non-ASCII query", "https://h/?\xC3\xBC", "https://h/?%C3%BC"},
      {"question mark in query kept", "https://h/?a?b", "https://h/?a?b"},
      {"fragment set", "https://h/#a b\"<>`{}#", "https://h/#a%20b%22%3C%3E%60{}#"},
      {"empty query and fragment", "https://h/?#", "https://h/?#"},
  });
  const auto both = whatwg_url::parse("https://h/?#");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->query(), "");
  EXPECT_EQ(both->fragment(), "");
  const auto neither = whatwg_url::parse("https://h/");
  ASSERT_TRUE(neither.has_value());
  EXPECT_EQ(neither->query(), std::nullopt);
  EXPECT_EQ(neither->fragment(), std::nullopt);
}

TEST(parse, opaque_paths) {
  expect_hrefs({
      {"mailto", "mailto:x", "mailto:x"},
      {"about", "about:blank", "about:blank"},
      {"case of the path kept, spaces kept", "MAILTO:A b@EX.com", "mailto:A b@EX.com"},
      {"C0 set only", "data:text/html,<b>\xC3\xBC</b>", "data:text/html,<b>%C3%BC</b>"},
      {"control encoded",
       "sc:a\x01"
       "b",
       "sc:a%01b"},
      {"query and fragment", "mailto:x?subject=h\xC3\xA9#frag \xC3\xBC", "mailto:x?subject=h%C3%A9#frag%20%C3%BC"},
      {"empty", "foo:", "foo:"},
  });
  const auto m = whatwg_url::parse("mailto:x");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->has_opaque_path());
  EXPECT_FALSE(m->has_host());
  EXPECT_EQ(m->host_kind(), whatwg_url::host_type::none);
  EXPECT_EQ(m->host(), "");
  EXPECT_EQ(m->path(), "x");
}

TEST(parse, file_urls) {
  expect_hrefs({
      {"drive letter", "file:///C:/x", "file:///C:/x"},
      {"localhost dropped", "file://localhost/etc", "file:///etc"},
      {"upper-case localhost dropped", "file://LOCALHOST/etc", "file:///etc"},
      {"host kept", "file://Host/x", "file://host/x"},
      {"IPv6 host", "file://[::1]/", "file://[::1]/"},
      {"one slash", "file:/x", "file:///x"},
      {"no slash", "file:x", "file:///x"},
      {"scheme only", "file:", "file:///"},
      {"empty authority", "file://", "file:///"},
      {"pipe drive letter in host position", "file://C|/x", "file:///C:/x"},
      {"pipe drive letter in path", "file:///C|/x", "file:///C:/x"},
      {"double dots stop at the drive", "file:///C:/../..", "file:///C:/"},
      {"backslashes", "file:\\\\h\\x", "file://h/x"},
      {"scheme case", "FILE:///x", "file:///x"},
      {"bad host", "file://%zz/", std::nullopt},
  });
}

TEST(parse, relative_to_base) {
  const auto base = whatwg_url::parse("https://app.lumra.test/app/thoughtloft?x#y");
  ASSERT_TRUE(base.has_value());
  expect_hrefs(
      {
          {"sibling", "a", "https://app.lumra.test/app/a"},
          {"parent", "../a", "https://app.lumra.test/a"},
          {"absolute path", "/p", "https://app.lumra.test/p"},
          {"query only", "?q", "https://app.lumra.test/app/thoughtloft?q"},
          {"fragment only", "#f", "https://app.lumra.test/app/thoughtloft?x#f"},
          {"empty drops the fragment", "", "https://app.lumra.test/app/thoughtloft?x"},
          {"scheme-relative", "//evil.test/x", "https://evil.test/x"},
          {"slash backslash is scheme-relative", "/\\evil.test/x", "https://evil.test/x"},
          {"two backslashes are scheme-relative", "\\\\evil.test", "https://evil.test/"},
          {"same scheme without slashes is relative", "https:evil.test", "https://app.lumra.test/app/evil.test"},
          {"other scheme without slashes is absolute", "http:evil.test", "http://evil.test/"},
          {"absolute input ignores the base", "mailto:x", "mailto:x"},
      },
      &*base);

  const auto opaque = whatwg_url::parse("mailto:x");
  ASSERT_TRUE(opaque.has_value());
  expect_hrefs({{"fragment on an opaque base", "#f", "mailto:x#f"}, {"path on an opaque base", "y", std::nullopt}},
               &*opaque);

  const auto non_special = whatwg_url::parse("foo://h/a/b");
  ASSERT_TRUE(non_special.has_value());
  expect_hrefs({{"non-special sibling", "c", "foo://h/a/c"}, {"non-special other host", "//g/x", "foo://g/x"}},
               &*non_special);

  const auto file = whatwg_url::parse("file:///C:/dir/f");
  ASSERT_TRUE(file.has_value());
  expect_hrefs(
      {
          {"file sibling", "g", "file:///C:/dir/g"},
          {"file absolute path keeps the drive", "/x", "file:///C:/x"},
          {"file parents stop at the drive", "..\\..\\..", "file:///C:/"},
          {"file new drive", "/D:/x", "file:///D:/x"},
      },
      &*file);
}

TEST(parse, components) {
  const auto u = whatwg_url::parse("HTTPS://user:pw@EXAMPLE.test:8443/a/b?q=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "pw");
  EXPECT_TRUE(u->has_host());
  EXPECT_EQ(u->host_kind(), whatwg_url::host_type::domain);
  EXPECT_EQ(u->host(), "example.test");
  EXPECT_EQ(u->hostname(), "example.test");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_FALSE(u->has_opaque_path());
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->href(), "https://user:pw@example.test:8443/a/b?q=1#frag");
  EXPECT_EQ(u->origin(), "https://example.test:8443");
}

// A bounded, seeded search over inputs glued from the pieces the parser
// treats specially (run under the sanitizers too): nothing may crash, and
// every result must read back as itself, alone and against a few bases.
TEST(parse, glued_inputs_read_back_as_themselves) {
  static constexpr std::string_view pieces[] = {
      "https:",
      "http:",
      "file:",
      "foo:",
      "blob:",
      "//",
      "/",
      "\\",
      "@",
      ":",
      "?",
      "#",
      "[",
      "]",
      "::",
      ".",
      "..",
      "%2e",
      "%",
      "%41",
      "%zz",
      "%00",
      "%C3%BC",
      "xn--",
      "xn--tda",
      "\xC3\xBC",
      "\xC3",
      "\xFF",
      "\xE3\x80\x82",
      "\xEF\xBC\x8F",
      "\xE2\x80\x8C",
      "\xD7\x90",
      "\t",
      "\n",
      " ",
      "0",
      "1",
      "0x",
      "255",
      "65536",
      "1.2.3.4",
      "localhost",
      "C|",
      "C:",
      "a",
      "B",
      "-",
      "\x7F",
      "\x01",
      "'",
  };
  const auto base = whatwg_url::parse("https://user:pw@app.lumra.test:8443/a/b?q#f");
  const auto file_base = whatwg_url::parse("file:///C:/dir/f");
  const auto other_base = whatwg_url::parse("foo://h/a/b");
  ASSERT_TRUE(base && file_base && other_base);
  const whatwg_url::url* bases[] = {nullptr, &*base, &*file_base, &*other_base};

  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(1, 10);
  std::size_t parsed_count = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    for (int n = count(rng); n > 0; --n) input += pieces[pick(rng)];
    for (const auto* b : bases) {
      const auto parsed = whatwg_url::parse(input, b);
      if (!parsed) continue;
      ++parsed_count;
      const auto again = whatwg_url::parse(parsed->href());
      ASSERT_TRUE(again.has_value()) << input << " -> " << parsed->href();
      ASSERT_EQ(*again, *parsed) << input << " -> " << parsed->href() << " -> " << again->href();
      (void)parsed->origin();
    }
  }
  EXPECT_GT(parsed_count, std::size_t{20000}) << "the search hardly ever reaches a result";
}

TEST(parse, origin) {
  struct row {
    std::string_view input;
    std::string_view origin;
  };
  for (const auto& r : std::vector<row>{
           {"https://app.lumra.test:8443/x", "https://app.lumra.test:8443"},
           {"https://app.lumra.test:443/x", "https://app.lumra.test"},
           {"HTTP://H/", "http://h"},
           {"https://[::1]/", "https://[::1]"},
           {"https://user:pw@h/p?q#f", "https://h"},
           {"ws://h/", "ws://h"},
           {"ftp://h:2121/", "ftp://h:2121"},
           {"blob:https://h/uuid", "https://h"},
           {"blob:foo", "null"},
           {"blob:ftp://h/x", "null"},
           {"mailto:x", "null"},
           {"file:///x", "null"},
           {"lumra-app://localhost/index.html", "null"},
       }) {
    const auto u = whatwg_url::parse(r.input);
    ASSERT_TRUE(u.has_value()) << r.input;
    EXPECT_EQ(u->origin(), r.origin) << r.input;
  }
}

}  // namespace
