// Label globs: the window label patterns of the command gate and the glob
// syntax around them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <webshell/label_glob.hpp>

namespace {

// The views point at string literals, which live as long as the program, so the table owns no
// text.
struct glob_case {
  std::string_view pattern;
  std::vector<std::string_view> matching;
  std::vector<std::string_view> not_matching;
};

// Compiles each pattern and tries its labels. A pattern that fails to compile ends the whole
// helper, so the cases after it are not tried.
void expect_globs(const std::vector<glob_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto glob = webshell::label_glob::compile(c.pattern);
    ASSERT_TRUE(glob) << glob.error();
    EXPECT_EQ(glob->source(), c.pattern);
    for (const auto label : c.matching) EXPECT_TRUE(glob->matches(label)) << label;
    for (const auto label : c.not_matching) EXPECT_FALSE(glob->matches(label)) << label;
  }
}

// A pattern has to cover the whole label and case counts. A star takes zero or more characters,
// slashes included: `lumra-battle-*` matches `lumra-battle-` but not `lumra-battle`.
TEST(label_glob, window_patterns_of_the_gate) {
  expect_globs({
      {"main", {"main"}, {"Main", "MAIN", "main1", "main ", " main", "mai", "", "lumra-game"}},
      {"lumra-battle-*",
       {"lumra-battle-", "lumra-battle-1", "lumra-battle-x/y", "lumra-battle-**", "lumra-battle-\u00E9"},
       {"lumra-battle", "Lumra-battle-1", "lumra-battle_1", "xlumra-battle-1", "lumra-game", "main"}},
      {"private-*", {"private-", "private-window", "private--"}, {"private", "Private-x", "xprivate-", "main"}},
  });
}

// `?` and brackets count code points, not bytes, so one `?` takes a four-byte emoji. A `]`
// straight after `[` or `[!` is a member, which leaves `[!]` unclosed and therefore literal. A
// hyphen at either edge of a bracket is literal too.
TEST(label_glob, syntax) {
  expect_globs({
      {"a?c", {"abc", "a?c", "a\u00E9c", "a\U0001F600c"}, {"ac", "abbc", "abcd"}},
      {"*", {"", "x", "a/b"}, {}},
      {"a*b*c", {"abc", "aXbYc", "abbbc", "a/b/c"}, {"ab", "acb", "abcx"}},
      {"[abc]x", {"ax", "cx"}, {"dx", "x", "abx"}},
      {"[a-c0-9]", {"b", "0", "9"}, {"d", "-", "B"}},
      {"[!a-c]", {"d", "-", "\u00E9"}, {"a", "c", ""}},
      {"[]a]", {"]", "a"}, {"b"}},
      {"[!]]", {"a"}, {"]"}},
      {"[a-]", {"a", "-"}, {"b"}},
      {"[-a]", {"a", "-"}, {"b"}},
      // An unclosed bracket is an ordinary character.
      {"win[", {"win["}, {"win", "winx"}},
      {"[ab", {"[ab"}, {"a", "b"}},
      {"[!]", {"[!]"}, {"a", "]"}},
      // No escapes: a backslash is itself.
      {"a\\*", {"a\\", "a\\xyz"}, {"a*x"}},
      {"x**y", {"xy", "x-y"}, {"x"}},
  });
}

TEST(label_glob, refusals_and_ill_formed_text) {
  // A range that runs backwards is an error, unlike an unclosed bracket, which is taken literally.
  EXPECT_FALSE(webshell::label_glob::compile("[z-a]").ok());
  EXPECT_FALSE(webshell::label_glob::compile("main\xFF").ok());
  const auto any = webshell::label_glob::compile("*");
  ASSERT_TRUE(any);
  // Even a lone star, which accepts the empty label, does not match text that is not valid UTF-8.
  EXPECT_FALSE(any->matches("main\xFF"));
}

// Many stars against a long label that almost matches: the work stays
// proportional to label length times pattern length.
TEST(label_glob, work_is_bounded) {
  const auto glob = webshell::label_glob::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  // The label has no `b`, so a matcher that retried every earlier star would go through a vast
  // number of splits before giving up.
  const std::string label(100000, 'a');
  EXPECT_FALSE(glob->matches(label));
  EXPECT_TRUE(glob->matches(label + "b"));
}

}  // namespace
