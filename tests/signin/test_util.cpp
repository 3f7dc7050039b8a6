/*
 * Lets the sign-in tests search output for secrets, plant and read back keyring records, start a
 * separate session bus, run the helper program and fake a lock of a chosen age. Keyring trouble is
 * reported as a test failure, while a bus that does not start or a file time that cannot be set
 * throws.
 */
#include "test_util.hpp"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "signin/vault.hpp"

namespace signin_test {

void expect_no_secrets(const std::string& output, const std::string& what, const std::vector<std::string>& extra) {
  std::vector<std::string> secrets = {user_id, refresh_token, other_refresh_token, access_token, ticket};
  secrets.insert(secrets.end(), extra.begin(), extra.end());
  for (const auto& secret : secrets) {
    EXPECT_EQ(output.find(secret), std::string::npos) << what << " leaks a secret value: " << output;
  }
}

// Nothing is escaped or checked, so user and token must be free of quotes and backslashes for the
// result to be valid JSON.
std::string record_json(const std::string& user, const std::string& token, long long updated_at) {
  return "{\"v\":1,\"user_id\":\"" + user + "\",\"refresh_token\":\"" + token +
         "\",\"updated_at\":" + std::to_string(updated_at) + "}";
}

void store_record(const std::string& token, long long updated_at) {
  ASSERT_TRUE(signin::write_vault_secret(signin::shared_vault_id(), record_json(user_id, token, updated_at)).ok());
}

std::optional<signin::SharedRecord> stored_record() {
  auto read = signin::read_shared_record(signin::shared_vault_id());
  EXPECT_TRUE(read.ok()) << read.error();
  // An empty result can mean no record or a failed read; the failed read has also marked the test
  // as failed above.
  return read.ok() ? read.value() : std::nullopt;
}

bare_bus::bare_bus() {
  const std::string dir = test_support::make_temp_dir("bare-bus");
  const std::string socket = dir + "/bus";
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" LUMRA_BARE_BUS_CONFIG,
                                           "--address=unix:path=" + socket, "--nofork", "--nopidfile"});
  // The address is given out only after the socket exists, so that a client cannot try to connect
  // too early.
  if (!test_support::eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(2))) throw std::runtime_error("the bare session bus did not start");
  address_ = "unix:path=" + socket;
}

std::string helper_path() { return SIGNIN_TEST_HELPER; }

test_support::process_result run_helper(const std::vector<std::string>& args,
                                        const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> argv = {helper_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_process(argv, env);
}

void set_age(const std::filesystem::path& path, std::chrono::nanoseconds age) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Subtracting in whole nanoseconds takes care of the borrow: at 100 s 200 ns, an age of 1 s 300
  // ns gives 98 s and 999999900 ns.
  const auto then = std::chrono::nanoseconds(std::chrono::seconds(now.tv_sec)) + std::chrono::nanoseconds(now.tv_nsec) - age;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(then).count());
  times[0].tv_nsec = times[1].tv_nsec =
      static_cast<long>((then - std::chrono::duration_cast<std::chrono::seconds>(then)).count());
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

void plant_lock(const std::filesystem::path& dir, std::chrono::nanoseconds age) {
  std::filesystem::create_directories(dir);
  test_support::write_file((dir / "device.lock").string(), "1\n");
  // With no age the file keeps the time of the write just made, so the lock counts as fresh.
  if (age.count() != 0) set_age(dir / "device.lock", age);
}

}  // namespace signin_test
