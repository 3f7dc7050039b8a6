#include "child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <glib.h>
#include <lumra/os_error.hpp>

extern char** environ;

namespace shell {
namespace {

void reap_cb(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

class spawn_actions {
 public:
  explicit spawn_actions(child_output output) {
    posix_spawn_file_actions_init(&actions_);
    // The child gets standard input, output and error, and none of our other descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    if (output == child_output::null_device) {
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    }
  }
  ~spawn_actions() { posix_spawn_file_actions_destroy(&actions_); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The error number of a failed start; glibc reports a failed exec here too.
int spawn(const std::vector<std::string>& argv, child_output output, pid_t& pid) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const spawn_actions actions(output);
  return posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
}

}  // namespace

std::optional<int> run_child(const std::vector<std::string>& argv, child_output output) {
  pid_t pid = 0;
  if (spawn(argv, output, pid) != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

lumra::result<void> start_detached(const std::vector<std::string>& argv, child_output output) {
  pid_t pid = 0;
  if (const int code = spawn(argv, output, pid); code != 0) return lumra::fail(lumra::os_error_text(code));
  // Nobody waits for it; the main loop collects its exit status.
  g_child_watch_add(pid, reap_cb, nullptr);
  return {};
}

}  // namespace shell
