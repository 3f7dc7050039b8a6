/*
 * Checks two mappings of the command-line sign-in without starting a process: from an argument
 * list to the mode to run, and from a sign-in error to the one word that names it. Network errors
 * take two steps, first to a sign-in error and then to its word.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signin/shared_signin.hpp"
#include "signin_app/cli_modes.hpp"

namespace {

using signin_app::cli_mode;

// The whole list is searched, the program name included, and it may be empty. When both switches
// are present the reading mode wins in either order, so nothing is removed.
TEST(choose_cli_mode, exact_switches_anywhere_state_wins) {
  struct choice_case {
    const char* name;
    std::vector<std::string> args;
    cli_mode expected;
  };
  // In the last row 17 is the 15 characters of the switch plus the NUL and the x. A comparison
  // that stopped at the NUL would wrongly match.
  const choice_case cases[] = {
      {"no arguments", {"app"}, cli_mode::none},
      {"state", {"app", "--lumra-signin-state"}, cli_mode::signin_state},
      {"sign-out", {"app", "--lumra-signout"}, cli_mode::signout},
      {"both, state first", {"app", "--lumra-signin-state", "--lumra-signout"}, cli_mode::signin_state},
      {"both, sign-out first", {"app", "--lumra-signout", "--lumra-signin-state"}, cli_mode::signin_state},
      {"after other arguments", {"app", "https://x", "--other", "--lumra-signout"}, cli_mode::signout},
      {"twice", {"app", "--lumra-signout", "--lumra-signout"}, cli_mode::signout},
      {"program name", {"--lumra-signout"}, cli_mode::signout},
      {"empty list", {}, cli_mode::none},
      {"with a value", {"app", "--lumra-signout=1", "--lumra-signin-state=yes"}, cli_mode::none},
      {"capitals", {"app", "--LUMRA-SIGNOUT", "--Lumra-Signin-State"}, cli_mode::none},
      {"prefix and suffix", {"app", "-lumra-signout", "--lumra-signout ", "x--lumra-signin-state"}, cli_mode::none},
      {"embedded NUL", {"app", std::string("--lumra-signout\0x", 17)}, cli_mode::none},
  };
  for (const auto& c : cases) EXPECT_EQ(signin_app::choose_cli_mode(c.args), c.expected) << c.name;
}

// Other brings its own word, which is given as it stands; Rejected ends in the same word as
// Refused.
TEST(signin_error_words, kinds_and_net_errors) {
  using signin::SigninErrorKind;
  EXPECT_EQ(signin::signin_error_word({SigninErrorKind::Busy, {}}), "busy");
  EXPECT_EQ(signin::signin_error_word({SigninErrorKind::Refused, {}}), "refused");
  EXPECT_EQ(signin::signin_error_word({SigninErrorKind::NoVault, {}}), "no-vault");
  EXPECT_EQ(signin::signin_error_word({SigninErrorKind::Other, "bad-token"}), "bad-token");
  EXPECT_EQ(signin::signin_error_word(signin::signin_error_from(signin::NetError::Rejected)), "refused");
  EXPECT_EQ(signin::signin_error_word(signin::signin_error_from(signin::NetError::Unreachable)), "unavailable");
  EXPECT_EQ(signin::signin_error_word(signin::signin_error_from(signin::NetError::BadReply)), "bad-reply");
}

}  // namespace
