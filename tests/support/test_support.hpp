// Helpers shared by the tests: the platform stand-in server and child processes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

/// Checks `predicate` every `interval` until it holds (true) or `timeout` has
/// passed (false, after one last check).
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

/// A fresh directory under TMPDIR, removed by nobody (the sandbox removes TMPDIR).
std::string make_temp_dir(const std::string& stem = "t");

/// `text` with the ASCII letters a to z in capitals.
std::string ascii_upper(std::string_view text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

/// The loopback HTTPS stand-in for the platform (tests/support/platform_standin.py),
/// listening on 127.0.0.1:`port` inside the test's sandbox. Needs the sandbox.
class platform_standin {
 public:
  explicit platform_standin(int port = 443);
  ~platform_standin();
  platform_standin(const platform_standin&) = delete;
  platform_standin& operator=(const platform_standin&) = delete;

  /// Sets one route, e.g. route("POST /api/auth/refresh", {{"status", 200}, {"json", ...}}).
  void route(const std::string& key, const nlohmann::json& answer);
  void set_default(const nlohmann::json& answer);
  void clear_routes();

  /// Every request received so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  /// The requests whose path equals `path`.
  std::vector<nlohmann::json> requests_to(const std::string& path) const;
  /// Waits until a request to `path` has arrived; returns it, or nothing on timeout.
  std::optional<nlohmann::json> wait_for(const std::string& path,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  const std::string& dir() const { return dir_; }

 private:
  void save_plan();

  std::string dir_;
  nlohmann::json plan_;
  pid_t pid_ = -1;
};

struct process_result {
  int status = -1;       // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

/// Runs a child process to its end. `env` entries override the inherited
/// environment; an entry whose value is nullopt removes the variable.
process_result run_process(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));

/// A child process that runs while the test goes on.
class background_process {
 public:
  background_process(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env = {});
  ~background_process();
  background_process(const background_process&) = delete;
  background_process& operator=(const background_process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  /// Waits for the end (killing the process after `timeout`) and collects its output.
  process_result wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void terminate(int signal_number = 15);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<process_result> done_;
};

}  // namespace test_support
