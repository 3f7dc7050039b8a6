// Helpers shared by the sign-in tests: distinctive secrets, a session bus without
// a Secret Service, the helper process and lock files of a chosen age.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "signin/record.hpp"
#include "test_support.hpp"

namespace signin_test {

// Distinctive values, so that a leak into any output is found by a plain search.
inline const std::string user_id = "usrQz7Kx9Wv2Leak";
inline const std::string refresh_token = "RTqz7Kx9Wv2-refresh.Leak_0123~=";
inline const std::string other_refresh_token = "RTqz7Kx9Wv2-second.Leak_4567";
inline const std::string access_token = "ATqz7Kx9Wv2-access.Leak_89ab";
inline const std::string ticket = "TKqz7Kx9Wv2-ticket.Leak_cdef";

/// Fails the test when `output` holds any of the values above, or `extra`.
void expect_no_secrets(const std::string& output, const std::string& what,
                       const std::vector<std::string>& extra = {});

/// The stored form of a record with these fields.
std::string record_json(const std::string& user, const std::string& token, long long updated_at);

/// Writes the shared record of `user_id` with `token`, asserting success.
void store_record(const std::string& token, long long updated_at = 1);

/// The shared record as read back; a failing read fails the test.
std::optional<signin::SharedRecord> stored_record();

/// A D-Bus session bus with no Secret Service, and no service files that could
/// start one on demand. Lives as long as the object.
class bare_bus {
 public:
  bare_bus();
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::optional<test_support::background_process> daemon_;
};

/// Runs tests/signin/test_helper.cpp's binary with these arguments.
test_support::process_result run_helper(const std::vector<std::string>& args,
                                        const std::map<std::string, std::optional<std::string>>& env = {});
std::string helper_path();

/// Sets the modification time of `path` to `age` before now, on the wall clock.
void set_age(const std::filesystem::path& path, std::chrono::nanoseconds age);

/// Creates `dir` and a device.lock in it that is `age` old, as another holder leaves it.
void plant_lock(const std::filesystem::path& dir, std::chrono::nanoseconds age = {});

/// Seconds elapsed while running `f`.
template <class F>
double seconds_taken(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace signin_test
