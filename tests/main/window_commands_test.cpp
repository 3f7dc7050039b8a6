/*
 * Checks the rules behind the window commands without opening a window: limiting a requested size,
 * recognising an operation name, reducing a label to its allowed characters and choosing a title.
 * Each rule is called directly as a function, mostly over tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/window_commands.hpp"

namespace {

using shell::clamp_dimension;

// A rule brings a default and two bounds. An absent width gives 1280; 100 rises to 320 under
// ctl_width, 300 rises to 480 under new_window_width, and 10000 falls to 7680. A fraction within
// the bounds is not rounded: 1000.5 stays 1000.5.
TEST(clamp_dimension, the_two_commands_have_their_own_lower_bounds) {
  struct row {
    std::optional<double> given;
    shell::size_rule rule;
    double expected;
  };
  const std::vector<row> rows = {
      {std::nullopt, shell::ctl_width, 1280},  {std::nullopt, shell::ctl_height, 800},
      {100, shell::ctl_width, 320},            {100, shell::ctl_height, 240},
      {10000, shell::ctl_width, 7680},         {5000, shell::ctl_height, 4320},
      {1000.5, shell::ctl_width, 1000.5},      {-5, shell::ctl_height, 240},
      {300, shell::new_window_width, 480},     {200, shell::new_window_height, 360},
      {std::nullopt, shell::new_window_width, 1280}, {9000, shell::new_window_height, 4320},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(clamp_dimension(r.given, r.rule), r.expected) << (r.given ? std::to_string(*r.given) : "absent");
  }
}

// Names match as a whole and by case, so "Size" and "size " with a trailing space are both
// refused.
TEST(parse_window_ctl_op, takes_the_seven_exact_names_only) {
  for (const char* op : {"size", "close", "front", "framed", "frameless", "maximize", "fullscreen"}) {
    EXPECT_TRUE(shell::parse_window_ctl_op(op).has_value()) << op;
  }
  for (const char* op : {"Size", "minimize", "hide", "", "size ", "unmaximize"}) {
    EXPECT_FALSE(shell::parse_window_ctl_op(op).has_value()) << op;
  }
}

// Filtering comes before the cut: 10 spaces and 50 letters give 48 letters, not 38. The fallback
// label is used when no character is left.
TEST(sanitize_window_label, keeps_up_to_48_allowed_ascii_characters) {
  struct row {
    const char* name;
    std::optional<std::string> label;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"absent", std::nullopt, "lumra-game"},
      {"empty", "", "lumra-game"},
      {"nothing allowed", " /!.\xD9\x84", "lumra-game"},
      {"separators dropped", "a b/c!", "abc"},
      {"Persian letters dropped", "Battle_1-x\xD9\x84\xD9\x88", "Battle_1-x"},
      {"60 allowed characters", std::string(60, 'q'), std::string(48, 'q')},
      {"the cut counts kept characters", std::string(10, ' ') + std::string(50, 'z'), std::string(48, 'z')},
      {"main stays main", "main", "main"},
  };
  for (const auto& r : rows) EXPECT_EQ(shell::sanitize_window_label(r.label), r.expected) << r.name;
}

// Only an absent title gets the default, which is spelled here as UTF-8 bytes.
TEST(default_window_title, an_empty_title_is_kept) {
  EXPECT_EQ(shell::default_window_title(std::string()), "");
  EXPECT_EQ(shell::default_window_title(std::string("x")), "x");
  EXPECT_EQ(shell::default_window_title(std::nullopt), "\xD9\x84\xD9\x88\xD9\x85\xD8\xB1\xD8\xA7");
}

}  // namespace
