/*
 * Runs tables of inputs through the trimming, UTF-8 and language-tag functions; a failed
 * expectation doesn't stop its loop, so one run reports each bad row, labelled by its name or
 * input.
 */
#include <string>

#include <gtest/gtest.h>

#include "lumra/text.hpp"
#include "signin/language.hpp"

namespace {

struct trim_case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const trim_case cases[] = {
      {"ascii", " \t\n\r a b \v\f", "a b"},
      {"no-break and ideographic space", "\u00a0\u3000x\u2028\u0085", "x"},
      {"inner white space stays", "a\u00a0b", "a\u00a0b"},
      {"zero width space is not White_Space", "\u200bx\u200b", "\u200bx\u200b"},
      {"only white space", " \u2003\n", ""},
      {"empty", "", ""},
      {"ill-formed bytes are kept", " \xff x \xc3", "\xff x \xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumra::trim_white_space(c.input), c.expected) << c.name;
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  // The explicit length 10 keeps the text after the embedded NUL, which a plain literal would
  // lose. The row after it strings together sequences of two, three and four bytes.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {std::string("nul\0inside", 10), true},
      {"\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},             // truncated
      {"\xc0\x80", false},         // overlong NUL
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // beyond U+10FFFF
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(lumra::is_valid_utf8(text), valid) << testing::PrintToString(text);
}

TEST(IsPersianLanguage, Table) {
  // The whole language part has to match, in either case: "fa" passes before "-", "_", "@" or "."
  // and "far" fails. Outer white space is ignored, but an inner space is no separator, so "fa IR"
  // fails.
  const std::pair<const char*, bool> cases[] = {
      {"FA", true},     {"fa-IR", true},  {"fa@latin", true}, {"pes_IR", true}, {"prs", true},
      {"Per", true},    {"fas.UTF-8", true}, {" fa_IR \n", true}, {" fa_IR ", true},
      {"far", false},   {"f", false},     {"", false},        {"POSIX", false}, {"fa IR", false},
      {"en_US", false}, {"\u00a0", false},
  };
  for (const auto& [tag, persian] : cases) EXPECT_EQ(signin::is_persian_language(tag), persian) << tag;
}

}  // namespace
