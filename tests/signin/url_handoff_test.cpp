/*
 * Checks how a page address becomes the link that carries a sign-in ticket to the platform. The
 * tables cover the two steps separately: percent_encode escapes single values, and next_path cuts
 * an address down to its path, query and fragment. The handoff_url tests then check the two values
 * in their places in the query.
 */
#include <string>

#include <gtest/gtest.h>

#include "lumra/settings.hpp"
#include "signin/handoff.hpp"

namespace {

struct text_case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(percent_encode, table) {
  // The last row passes its length, 3, because the string starts with a NUL and would otherwise be
  // empty. Escapes use capital hex digits, one per byte, so a two-byte letter becomes two escapes.
  const text_case cases[] = {
      {"empty", "", ""},
      {"unreserved", "AZaz09-._~", "AZaz09-._~"},
      {"all letters and digits", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
      {"space", "a b", "a%20b"},
      {"two-byte letter", "\xC3\xA9", "%C3%A9"},
      {"plus", "+", "%2B"},
      {"slash", "/", "%2F"},
      {"query characters", "?&=#%", "%3F%26%3D%23%25"},
      {"control and high bytes", std::string("\0\n\xff", 3), "%00%0A%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::percent_encode(c.input), c.expected) << c.name;
}

TEST(next_path, table) {
  // The result starts with exactly one slash, because a leading "//" would be resolved as a host.
  // Thus "///x" gives "/x", while the double slash inside "/a//b" stays. Existing escapes such as
  // %2F pass through undecoded.
  const text_case cases[] = {
      {"scheme and host only", "https://app.lumra.test", "/"},
      {"host and slash", "https://app.lumra.test/", "/"},
      {"path, query and fragment kept", "https://app.lumra.test/app/thoughtloft?standalone=1&sv=1.0.0.17#top",
       "/app/thoughtloft?standalone=1&sv=1.0.0.17#top"},
      {"host then query", "https://app.lumra.test?q", "/?q"},
      {"host then fragment", "https://app.lumra.test#f", "/#f"},
      {"three slashes", "https://app.lumra.test///x", "/x"},
      {"only slashes", "https://app.lumra.test//", "/"},
      {"inner double slash kept", "https://h/a//b", "/a//b"},
      {"surrounding white space", " \t\nhttps://h/p?q \r\n", "/p?q"},
      {"Unicode white space", "\xE2\x80\x83https://h/p\xC2\xA0", "/p"},
      {"no scheme separator", "app.lumra.test/x?y", "/x?y"},
      {"no scheme, bare query", "?a=b", "/?a=b"},
      {"nothing", "", "/"},
      {"first :// only", "https://h/p?u=https://x/y", "/p?u=https://x/y"},
      {"query not decoded", "https://h/p?a=%2F+b", "/p?a=%2F+b"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::next_path(c.input), c.expected) << c.name;
}

TEST(handoff_url, ticket_first_then_encoded_next) {
  const std::string origin(lumra::settings::platform_origin);
  EXPECT_EQ(signin::handoff_url("T0k-en_1234567890", "/app/thoughtloft?standalone=1&sv=1.0.0.17"),
            origin + "/api/sso/session?ticket=T0k-en_1234567890&next=%2Fapp%2Fthoughtloft%3Fstandalone%3D1%26sv%3D1.0.0.17");
  // The ticket is encoded too: a raw "+" could be read back as a space in a query.
  EXPECT_EQ(signin::handoff_url("a+b/c", "/"), origin + "/api/sso/session?ticket=a%2Bb%2Fc&next=%2F");
}

TEST(handoff_url, test_deployment_address) {
  if (lumra::settings::platform_origin != "https://app.lumra.test") GTEST_SKIP() << "not the test deployment";
  EXPECT_EQ(signin::handoff_url("", "/"), "https://app.lumra.test/api/sso/session?ticket=&next=%2F");
}

}  // namespace
