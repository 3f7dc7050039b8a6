/*
 * Checks in one table which language tags count as Persian: the part before the separator decides,
 * regardless of case, once white space around the tag is removed.
 */
#include <utility>

#include <gtest/gtest.h>

#include "signin/language.hpp"

namespace {

TEST(is_persian_language, table) {
  const std::pair<const char*, bool> cases[] = {
      {"FA", true},     {"fa-IR", true},  {"fa@latin", true}, {"pes_IR", true}, {"prs", true},
      {"Per", true},    {"fas.UTF-8", true}, {" fa_IR \n", true}, {" fa_IR ", true},
      {"far", false},   {"f", false},     {"", false},        {"POSIX", false}, {"fa IR", false},
      {"en_US", false}, {"\u00a0", false},
  };
  for (const auto& [tag, persian] : cases) EXPECT_EQ(signin::is_persian_language(tag), persian) << tag;
}

}  // namespace
