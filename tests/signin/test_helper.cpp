// Child process for the sign-in tests. Prints only status words, never a secret.
//   race DIR CYCLES WITNESS COUNTER   acquire/release CYCLES times, checking exclusion
//   hold DIR                          take the lock, print "held", wait to be killed
//   contend DIR START WAIT_MS DONE    at START (wall clock, ns since the epoch) try
//                                     for the lock for WAIT_MS; print "held" and
//                                     keep it until the file DONE exists, or
//                                     print "timed out"
//   raise DIR COUNT                   raise the sign-out marker COUNT times
//   read | write TEXT | delete        the shared record's store operations
//   forget DIR | mint DIR TOKEN       the sign-in jobs
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"

namespace {

using acquire_result = lumra::result<std::optional<signin::DeviceLock>>;

// The word for an acquire that did not give the lock; nullptr when it did.
const char* not_held(const acquire_result& acquired) {
  if (!acquired.ok()) return "error";
  return acquired.value() ? nullptr : "timed out";
}

int race(const std::string& dir, int cycles, const std::string& witness, const std::string& counter) {
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pause_us(0, 3000);
  for (int i = 0; i < cycles; ++i) {
    auto acquired = signin::acquire_device_lock(dir, std::chrono::seconds(30));
    if (const char* why = not_held(acquired)) {
      std::puts(why);
      return acquired.ok() ? 4 : 5;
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

int contend(const std::string& dir, long long start_ns, int wait_ms, const std::string& done) {
  // Every contender sleeps until the same moment, so that they meet the lock together.
  const timespec start{static_cast<time_t>(start_ns / 1000000000), static_cast<long>(start_ns % 1000000000)};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &start, nullptr) == EINTR) {
  }
  auto acquired = signin::acquire_device_lock(dir, std::chrono::milliseconds(wait_ms));
  if (const char* why = not_held(acquired)) {
    std::puts(why);
    return acquired.ok() ? 0 : 5;
  }
  std::puts("held");
  std::fflush(stdout);
  while (access(done.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  signin::release_device_lock(*acquired.value());
  return 0;
}

const char* outcome(const lumra::result<void>& r) { return r.ok() ? "ok" : "error"; }

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "race" && argc == 6) return race(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
  if (cmd == "hold" && argc == 3) return hold(argv[2]);
  if (cmd == "contend" && argc == 6)
    return contend(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
  if (cmd == "raise" && argc == 4) {
    for (int i = std::atoi(argv[3]); i > 0; --i) (void)signin::raise_signed_out_at(argv[2]);
    return 0;
  }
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
  std::fputs("usage: signin_test_helper race|hold|contend|raise|read|write|delete|forget|mint ...\n", stderr);
  return 64;
}
