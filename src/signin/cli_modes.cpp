/*
 * Decides from the argument list whether this run is a one-shot sign-in query or sign-out, prints
 * one line and ends the process. With neither switch present, control returns to the caller. Both
 * modes settle their result in an inner block, then leave through one exit helper.
 */
#include "signin_app/cli_modes.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "lumra/log.hpp"
#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"

namespace signin_app {
namespace {

constexpr std::string_view state_switch = "--lumra-signin-state";
constexpr std::string_view signout_switch = "--lumra-signout";

// std::exit does not unwind the stack, so locals of the calling functions are not destroyed;
// callers close the block that holds their bundle before coming here.
[[noreturn]] void finish(int fd, const std::string& line, int status) {
  lumra::write_line(fd, line);
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace

cli_mode choose_cli_mode(const std::vector<std::string>& args) {
  bool signout = false;
  for (const std::string& arg : args) {
    if (arg == state_switch) return cli_mode::signin_state;
    if (arg == signout_switch) signout = true;
  }
  return signout ? cli_mode::signout : cli_mode::none;
}

void cli_signin_state() {
  bool signed_in = false;
  {
    // The switch LUMRA_SHARED_SIGNIN is not consulted, and no lock is taken:
    // the answer reflects what is stored.
    signin::SharedSignin bundle = signin::make_shared_signin(signin::signin_dir());
    auto stored = signin::read_shared_record(bundle.vault);
    // A failed read and an empty store both count as signed out, with status 0.
    signed_in = stored.ok() && stored.value().has_value();
  }
  finish(STDOUT_FILENO, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out", 0);
}

void cli_signout() {
  std::string line;
  bool failed = false;
  {
    signin::SharedSignin bundle = signin::make_shared_signin(signin::signin_dir());
    auto outcome = signin::sign_out_everywhere(bundle);
    if (outcome.ok()) {
      // Having no record to remove is still a success and exits 0.
      line = std::string("shared sign-in: signed out (") + (*outcome ? "record removed" : "no record") + ")";
    } else {
      line = "shared sign-in: sign-out failed (" + signin::signin_error_word(outcome.error()) + ")";
      failed = true;
    }
  }
  if (failed) finish(STDERR_FILENO, line, 2);
  finish(STDOUT_FILENO, line, 0);
}

void run_cli_modes(const std::vector<std::string>& args) {
  switch (choose_cli_mode(args)) {
    case cli_mode::signin_state:
      // No break is needed: the call is [[noreturn]], so control cannot reach the sign-out case.
      cli_signin_state();
    case cli_mode::signout:
      cli_signout();
    case cli_mode::none:
      return;
  }
}

}  // namespace signin_app
