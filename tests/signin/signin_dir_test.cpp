/*
 * Checks the rules that locate the sign-in directory, read the signed-out marker, age the lock and
 * switch the feature off. The directory and the switch depend on environment variables, which an
 * env_guard sets for one case at a time. The other two are fed their values directly.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "signin/signin_dir.hpp"

namespace {

using env_map = env_guard::values;

TEST(signin_dir, name_and_base_rules) {
  const std::optional<std::string> unset;
  struct dir_case {
    const char* name;
    env_map env;
    std::string expected;
  };
  // A non-empty LUMRA_SIGNIN_DIR wins outright; then comes a non-empty XDG_RUNTIME_DIR, then
  // TMPDIR, and /tmp only when TMPDIR is unset. An empty TMPDIR is taken as given and leaves a
  // relative path. The eight digits at the end vary with HOME, keep a leading zero, and are the
  // same for a HOME that is unset, empty or not UTF-8.
  const dir_case cases[] = {
      {"runtime dir, leading zero digit",
       {{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LUMRA_SIGNIN_DIR", unset}},
       "/run/user/1000/lumra-signin-09ba673d"},
      {"HOME unset",
       {{"HOME", unset}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LUMRA_SIGNIN_DIR", unset}},
       "/run/user/1000/lumra-signin-84222325"},
      {"HOME not UTF-8",
       {{"HOME", "/home/\xff"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LUMRA_SIGNIN_DIR", unset}},
       "/run/user/1000/lumra-signin-84222325"},
      {"HOME empty",
       {{"HOME", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LUMRA_SIGNIN_DIR", unset}},
       "/run/user/1000/lumra-signin-84222325"},
      {"empty LUMRA_SIGNIN_DIR is ignored",
       {{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LUMRA_SIGNIN_DIR", ""}},
       "/run/user/1000/lumra-signin-09ba673d"},
      {"LUMRA_SIGNIN_DIR is the directory itself, bytes unchanged",
       {{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LUMRA_SIGNIN_DIR", "/srv/s\xff/ "}},
       "/srv/s\xff/ "},
      {"empty runtime dir, TMPDIR set",
       {{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}, {"LUMRA_SIGNIN_DIR", unset}},
       "/var/tmp/lumra-signin-09ba673d"},
      {"no runtime dir, TMPDIR unset",
       {{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", unset}, {"LUMRA_SIGNIN_DIR", unset}},
       "/tmp/lumra-signin-09ba673d"},
      {"no runtime dir, TMPDIR empty",
       {{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", unset}, {"TMPDIR", ""}, {"LUMRA_SIGNIN_DIR", unset}},
       "lumra-signin-09ba673d"},
  };
  for (const auto& c : cases) {
    env_guard env(c.env);
    EXPECT_EQ(signin::signin_dir().native(), c.expected) << c.name;
  }
}

TEST(parse_signed_out_at, table) {
  // White space around the number is trimmed, Unicode kinds included, and one sign is allowed.
  // Anything else gives 0, and so does overflow, which is not clamped to a limit. "\xff" stands
  // apart from "42" because a hex escape would otherwise take in the digits that follow.
  const std::pair<std::string, std::int64_t> cases[] = {
      {" 42 \n", 42},
      {"+42", 42},
      {"-7", -7},
      {"\u00a042\u2003", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"42ms", 0},
      {"4 2", 0},
      {"+", 0},
      {"-", 0},
      {"+-7", 0},
      {"--7", 0},
      {"++7", 0},
      {"", 0},
      {"0x10", 0},
      {"4.2", 0},
      {"\xff" "42", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(signin::parse_signed_out_at(text), value) << testing::PrintToString(text);
}

TEST(lock_is_stale, strictly_more_than_twenty_seconds) {
  const timespec now{1700000020, 500};
  EXPECT_FALSE(signin::lock_is_stale({1700000000, 500}, now));  // exactly 20 s
  EXPECT_TRUE(signin::lock_is_stale({1700000000, 499}, now));   // 20 s and 1 ns
  EXPECT_FALSE(signin::lock_is_stale({1700000000, 501}, now));
  // A second has to be borrowed here: the age is 20 s and 501 ns although the nanosecond field is
  // larger than now's.
  EXPECT_TRUE(signin::lock_is_stale({1699999999, 999999999}, now));
  EXPECT_FALSE(signin::lock_is_stale({1700000100, 0}, now));  // in the future
  EXPECT_TRUE(signin::lock_is_stale({INT64_MIN, 0}, now));     // absurdly old, no overflow
  EXPECT_FALSE(signin::lock_is_stale({INT64_MAX, 0}, now));
}

TEST(shared_signin_enabled, off_only_for_trimmed_zero) {
  // Only a value that is exactly "0" after trimming turns the feature off; unset, empty, "00" and
  // "false" leave it on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"0", false}, {" 0 ", false}, {"0\n", false}, {"\u00a00", false},
      {std::nullopt, true}, {"", true}, {"00", true}, {"false", true}, {"1", true}, {"0\xff", true},
  };
  for (const auto& [value, enabled] : cases) {
    env_guard env({{"LUMRA_SHARED_SIGNIN", value}});
    EXPECT_EQ(signin::shared_signin_enabled(), enabled) << testing::PrintToString(value);
  }
}

}  // namespace
