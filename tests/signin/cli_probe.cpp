// Stands in for the shell's main until it exists: the command-line modes first,
// then a marker line so that tests can tell that no mode ran.
#include <cstdio>
#include <string>
#include <vector>

#include "signin_app/cli_modes.hpp"

int main(int argc, char** argv) {
  signin_app::run_cli_modes(std::vector<std::string>(argv, argv + argc));
  std::puts("no mode");
  return 0;
}
