// The command-line sign-in modes as a real process, with the sandbox's keyring
// and the platform stand-in. SIGNIN_CLI_BINARY is the binary under test.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using signin_test::refresh_token;
using env_map = std::map<std::string, std::optional<std::string>>;

// Whole lines with their newline, compared for equality, so extra output fails a test too.
const std::string signed_in = "shared sign-in: signed in\n";
const std::string signed_out = "shared sign-in: signed out\n";
const std::string removed = "shared sign-in: signed out (record removed)\n";
const std::string no_record = "shared sign-in: signed out (no record)\n";

// The output of each run is gathered in outputs_ by keep, and TearDown searches it for secrets. A
// process that is not started through run has to be handed to keep by the test itself.
class signin_cli : public testing::Test {
 protected:
  // The usual logout answer; a test that needs another routes the same path again.
  void SetUp() override { platform_.route("POST /api/auth/logout", {{"status", 204}}); }
  void TearDown() override { signin_test::expect_no_secrets(outputs_, "the modes' output"); }

  test_support::process_result run(const std::vector<std::string>& args, const env_map& env = {},
                                   const std::string& binary = SIGNIN_CLI_BINARY) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return keep(test_support::run_process(argv, env));
  }
  test_support::process_result keep(test_support::process_result r) {
    EXPECT_FALSE(r.timed_out);
    outputs_ += r.out + r.err;
    return r;
  }

  // False for a failed read as well as for a missing record, so a false result alone does not tell
  // the two apart.
  static bool has_record() {
    auto read = signin::read_shared_record(signin::shared_vault_id());
    return read.ok() && read.value();
  }

  test_support::platform_standin platform_;
  const fs::path dir_ = signin::signin_dir();  // the child computes the same from the same environment
  std::string outputs_;
};

// Success is a line on standard output with status 0, a failed sign-out a line on standard error
// with status 2. Both streams are compared each time.
void expect_line(const test_support::process_result& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

TEST_F(signin_cli, state_reports_what_is_stored) {
  expect_line(run({"--lumra-signin-state"}), signed_out, "", 0);
  signin_test::store_record(refresh_token);
  expect_line(run({"--lumra-signin-state"}), signed_in, "", 0);
  expect_line(run({"--lumra-signin-state"}, {{"LUMRA_SHARED_SIGNIN", "0"}}), signed_in, "", 0);
  // A secret that is present but does not hold a usable record counts as signed out, not as an
  // error.
  ASSERT_TRUE(signin::write_vault_secret(signin::shared_vault_id(), "{\"v\":2}").ok());
  expect_line(run({"--lumra-signin-state"}), signed_out, "", 0);
  // The state comes from the keyring alone; the platform is not asked.
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(signin_cli, sign_out_removes_the_record_and_logs_out_everywhere) {
  signin_test::store_record(refresh_token);
  // Taken before the child starts, as the lower bound for the time it writes into the marker.
  const std::int64_t before = signin::now_ms();
  expect_line(run({"--lumra-signout"}), removed, "", 0);
  EXPECT_FALSE(has_record());
  const std::int64_t marker = signin::read_signed_out_at(dir_);
  EXPECT_GE(marker, before);
  auto logouts = platform_.requests_to("/api/auth/logout");
  // Fatal, because the next line indexes the first request.
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0]["body"], "{\"everywhere\":true,\"refreshToken\":\"" + refresh_token + "\"}");

  // Signing out again with nothing stored is still a success with status 0; only the text in
  // brackets differs.
  expect_line(run({"--lumra-signout"}), no_record, "", 0);
  EXPECT_EQ(platform_.requests_to("/api/auth/logout").size(), 1u) << "no record, no logout request";
  EXPECT_GT(signin::read_signed_out_at(dir_), marker) << "the marker is raised all the same";
}

// Removing the local record does not depend on the platform: a logout answered with 500 still
// reports the record as removed, with status 0.
TEST_F(signin_cli, sign_out_ignores_the_switch_and_the_logout_answer) {
  platform_.route("POST /api/auth/logout", {{"status", 500}});
  signin_test::store_record(refresh_token);
  expect_line(run({"--lumra-signout"}, {{"LUMRA_SHARED_SIGNIN", "0"}}), removed, "", 0);
  EXPECT_FALSE(has_record());
}

TEST_F(signin_cli, sign_out_is_busy_while_another_process_holds_the_lock) {
  signin_test::store_record(refresh_token);
  test_support::background_process holder({signin_test::helper_path(), "hold", dir_.string()});
  // Waits until the helper's lock file exists; otherwise the sign-out could take the lock first
  // and succeed.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir_ / "device.lock"); }, std::chrono::seconds(2)));
  test_support::process_result r;
  const double took = signin_test::seconds_taken([&] { r = run({"--lumra-signout"}); });
  expect_line(r, "", "shared sign-in: sign-out failed (busy)\n", 2);
  // The run waits about three seconds for the lock. The lower bound leaves 0.1 s of slack, the
  // upper one leaves room for starting the process.
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 6.0);
  EXPECT_TRUE(has_record()) << "the record is untouched";
  // The lock comes before any effect, so a busy sign-out leaves the marker unset and sends no
  // request.
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
  EXPECT_TRUE(platform_.requests().empty());
  // The helper's own output goes through keep as well, so the search for secrets covers it.
  holder.terminate(9);
  (void)keep(holder.wait());
}

TEST_F(signin_cli, without_secret_service_state_is_signed_out_and_sign_out_fails) {
  signin_test::store_record(refresh_token);
  fs::create_directories(dir_);
  // A known small value: a marker raised in spite of the failure would jump to the current time
  // and show up in the check for 5.
  test_support::write_file(dir_ / "signed-out-at", "5\n");
  signin_test::bare_bus bus;
  const env_map env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  test_support::process_result state;
  const double took = signin_test::seconds_taken([&] { state = run({"--lumra-signin-state"}, env); });
  expect_line(state, signed_out, "", 0);
  // A missing service has to be noticed quickly, not by sitting out a long call timeout.
  EXPECT_LT(took, 2.0);
  expect_line(run({"--lumra-signout"}, env), "", "shared sign-in: sign-out failed (no-vault)\n", 2);
  EXPECT_EQ(signin::read_signed_out_at(dir_), 5);
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(signin_cli, state_wins_over_sign_out_in_either_order) {
  signin_test::store_record(refresh_token);
  for (const auto& args : {std::vector<std::string>{"--lumra-signin-state", "--lumra-signout"},
                           std::vector<std::string>{"--lumra-signout", "x", "--lumra-signin-state"}}) {
    expect_line(run(args), signed_in, "", 0);
  }
  // The stored record is the evidence here, since a sign-out would have removed it before or after
  // the state was printed.
  EXPECT_TRUE(has_record()) << "nothing was signed out";
}

TEST_F(signin_cli, switches_match_exactly_anywhere) {
  signin_test::store_record(refresh_token);
  // No mode: the probe says so (the shell would start normally instead).
  for (const auto& args : {std::vector<std::string>{"--lumra-signout=1"}, std::vector<std::string>{"--LUMRA-SIGNOUT"},
                           std::vector<std::string>{"--Lumra-Signin-State", "--lumra-signin-state=yes"}}) {
    // Runs the probe instead of the default binary, because its marker line shows that
    // run_cli_modes returned.
    expect_line(run(args, {}, SIGNIN_CLI_PROBE), "no mode\n", "", 0);
  }
  EXPECT_TRUE(has_record());
  // A repeated switch acts once: a second sign-out would add a "no record" line and break the
  // exact comparison.
  expect_line(run({"https://app.lumra.test/", "--other", "--lumra-signout", "--lumra-signout"}), removed, "", 0);
}

TEST_F(signin_cli, switch_as_the_program_name) {
  signin_test::store_record(refresh_token);
  // exec -a makes the switch argv[0], and "$0" is the binary's path, passed after the script text.
  // The process gets no other argument, so only a search that includes argv[0] finds the switch.
  auto r = keep(test_support::run_process({"/bin/bash", "-c", "exec -a --lumra-signout \"$0\"", SIGNIN_CLI_BINARY}));
  expect_line(r, removed, "", 0);
  EXPECT_FALSE(has_record());
}

}  // namespace
