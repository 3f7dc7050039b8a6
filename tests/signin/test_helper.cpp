// Child process for the sign-in tests. Prints only status words, never a secret.
//   race DIR CYCLES WITNESS COUNTER   acquire/release CYCLES times, checking exclusion
//   hold DIR                          take the lock, print "held", wait to be killed
//   read | write TEXT | delete        the shared record's store operations
//   forget DIR | mint DIR TOKEN       the sign-in jobs
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"

namespace {

int race(const std::string& dir, int cycles, const std::string& witness, const std::string& counter) {
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pause_us(0, 3000);
  for (int i = 0; i < cycles; ++i) {
    auto acquired = signin::acquire_device_lock(dir, std::chrono::seconds(30));
    if (!acquired.ok()) {
      std::puts("error");
      return 5;
    }
    if (!acquired.value()) {
      std::puts("timed out");
      return 4;
    }
    // A second holder would find the witness already there.
    const int fd = open(witness.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::puts("overlap");
      return 3;
    }
    close(fd);
    long count = 0;
    {
      std::ifstream in(counter);
      in >> count;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    {
      std::ofstream out(counter, std::ios::trunc);
      out << count + 1;
    }
    unlink(witness.c_str());
    signin::release_device_lock(*acquired.value());
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
  }
  std::puts("done");
  return 0;
}

int hold(const std::string& dir) {
  auto acquired = signin::acquire_device_lock(dir, std::chrono::seconds(10));
  if (!acquired.ok() || !acquired.value()) {
    std::puts("not held");
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  for (;;) pause();
}

const char* outcome(const lumra::result<void>& r) { return r.ok() ? "ok" : "error"; }

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "race" && argc == 6) return race(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
  if (cmd == "hold" && argc == 3) return hold(argv[2]);
  if (cmd == "read" && argc == 2) {
    auto r = signin::read_shared_record(signin::shared_vault_id());
    std::puts(!r.ok() ? "error" : r.value() ? "record" : "none");
    return 0;
  }
  if (cmd == "write" && argc == 3) {
    std::puts(outcome(signin::write_vault_secret(signin::shared_vault_id(), argv[2])));
    return 0;
  }
  if (cmd == "delete" && argc == 2) {
    std::puts(outcome(signin::delete_vault_entry(signin::shared_vault_id())));
    return 0;
  }
  if (cmd == "forget" && argc == 3) {
    auto r = signin::forget_shared_record(argv[2]);
    std::puts(!r.ok() ? r.error().c_str() : r.value() ? "true" : "false");
    return 0;
  }
  if (cmd == "mint" && argc == 4) {
    auto r = signin::mint_shared_record(argv[2], argv[3]);
    std::puts(r.ok() ? "true" : r.error().c_str());
    return 0;
  }
  std::fputs("usage: signin_test_helper race|hold|read|write|delete|forget|mint ...\n", stderr);
  return 64;
}
