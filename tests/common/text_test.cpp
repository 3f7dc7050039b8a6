/*
 * Runs the text helpers over inputs with known results: trimming, UTF-8 checking and repair,
 * conversion to and from code points, and lower casing. The trimming and repair tests share one
 * row type. The cases keep no state, so their order does not matter.
 */
#include <string>

#include <gtest/gtest.h>

#include "lumra/text.hpp"

namespace {

struct trim_case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(trim_white_space, trims_unicode_white_space_at_both_ends_only) {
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

TEST(is_valid_utf8, accepts_well_formed_text_only) {
  // The explicit length 10 keeps the text after the NUL; built from the pointer alone, the string
  // would end at "nul".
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

TEST(to_valid_utf8, replaces_each_ill_formed_sequence) {
  // E2 86 is a proper start of a longer sequence and gets one replacement. C0 can start nothing
  // and ED cannot be followed by A0, so there each byte is replaced. The literal is split after
  // \xff because the b would otherwise be read as a hex digit.
  const trim_case cases[] = {
      {"valid text is kept", "a\u00e9\U0001F600", "a\u00e9\U0001F600"},
      {"a stray byte", "a\xff" "b", "a\uFFFDb"},
      {"a truncated sequence is one replacement", "\xe2\x86", "\uFFFD"},
      {"an overlong form", "\xc0\x80", "\uFFFD\uFFFD"},
      {"a surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lumra::to_valid_utf8(c.input), c.expected) << c.name;
    // Decoding to code points replaces exactly as the byte-level repair does.
    EXPECT_EQ(lumra::to_utf8(lumra::to_code_points(c.input)), c.expected) << c.name;
  }
}

TEST(CodePoints, DecodeAndEncode) {
  EXPECT_EQ(lumra::to_code_points("a\u00e9\u3002\U0001F600"), U"a\u00e9\u3002\U0001F600");
  EXPECT_EQ(lumra::to_utf8(U"a\u00e9\u3002\U0001F600"), "a\u00e9\u3002\U0001F600");
  // Neither a surrogate nor a value above 0x10FFFF can be encoded, so each becomes U+FFFD.
  EXPECT_EQ(lumra::to_utf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

TEST(lower_case, ascii_touches_only_a_to_z_and_full_covers_unicode) {
  EXPECT_EQ(lumra::ascii_lower("Fa-IR \u00c9"), "fa-ir \u00c9");
  EXPECT_EQ(lumra::lower_case("Fa-IR \u00c9"), "fa-ir \u00e9");
  EXPECT_TRUE(lumra::ascii_iequals("HTTP/1.1", "http/1.1"));
  EXPECT_FALSE(lumra::ascii_iequals("HTTP", "HTTP/"));
  // Only A to Z are folded, so these two letters stay different.
  EXPECT_FALSE(lumra::ascii_iequals("\u00c9", "\u00e9"));
}

}  // namespace
