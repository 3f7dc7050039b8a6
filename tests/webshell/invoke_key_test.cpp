/*
 * Checks the Z85 encoder against fixed vectors, the ends of its range and a refused length, then
 * checks generated invoke keys for length, alphabet and repetition.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stdexcept>

#include <webshell/invoke_key.hpp>

namespace {

TEST(z85, encodes_the_reference_vector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(webshell::z85_encode(bytes), "HelloWorld");
}

TEST(z85, extremes_use_the_ends_of_the_alphabet) {
  const std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
  const std::array<std::uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(webshell::z85_encode(zero), "00000");
  // Four bytes are read as one big-endian number and written in base 85: 0xFFFFFFFF gives the
  // digits 82, 23, 54, 12, 0, hence `%nSc0`.
  EXPECT_EQ(webshell::z85_encode(ones), "%nSc0");
  EXPECT_EQ(webshell::z85_encode({}), "");
}

TEST(z85, refuses_a_size_that_is_not_a_multiple_of_four) {
  const std::array<std::uint8_t, 5> bytes{1, 2, 3, 4, 5};
  EXPECT_THROW((void)webshell::z85_encode(bytes), std::invalid_argument);
}

TEST(invoke_key, is_twenty_z85_characters_and_fresh_each_time) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string key = webshell::make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    seen.insert(key);
  }
  // A set drops duplicates, so 50 entries mean that no key came twice.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
