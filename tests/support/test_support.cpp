#include "test_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace {

// Builds "NAME=value" strings from this process's environment with `env` applied on top. Going
// through a map leaves one entry per name. The split is at the first "=", so "A=b=c" keeps the
// value "b=c".
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) all[k] = *v;
    else all.erase(k);
  }
  std::vector<std::string> out;
  out.reserve(all.size());
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Returns the child's pid and hands the caller both read ends, which the caller must close, as
// well as the duty to reap the child. A failed start throws and leaves the two output parameters
// untouched.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
            int* out_fd, int* err_fd) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of the started programs; the copies that dup2 makes
  // on 1 and 2 don't inherit the flag. A stray write end in another child would hold back
  // end-of-file.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so that a timeout can end the child's children too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid) reaches it
  // later.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Kept in a named variable because envp only points into these strings, which must live until
  // the spawn call is over.
  auto envs = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error comes back as the return value, not in errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copies of the write ends, or reading would never reach end-of-file
  // after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  *out_fd = out_pipe[0];
  *err_fd = err_pipe[0];
  return pid;
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 128 + 9 =
// 137.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Drains both pipes until they close or the deadline passes. A pipe already
// closed is passed as -1.
void drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline, bool& timed_out) {
  // poll skips negative descriptors, so setting an entry to -1 retires that pipe. Only this local
  // array changes; closing the descriptors stays with the caller.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  char buf[65536];
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      return;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // When poll times out, the loop goes round once more and the check at its top sets timed_out.
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can arrive while data is still in the pipe, so the pipe counts as finished only
      // when read returns 0 or fails with something other than EINTR.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    // The last check catches a condition that came true during the final sleep. With a timeout of
    // zero, a predicate that fails at first therefore runs twice.
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

std::string make_temp_dir(const std::string& stem) {
  // An empty TMPDIR counts as unset, since it would otherwise put the directory in the file system
  // root.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
  // mkdtemp replaces the six X's in place, so tmpl holds the finished name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

// A line "NAME:   123 kB" of /proc/self/status, in bytes.
std::size_t status_bytes(const std::string& name) {
  std::istringstream in(read_file("/proc/self/status"));
  for (std::string line; std::getline(in, line);) {
    // For "VmRSS:   2048 kB", stoul skips the blanks, stops before "kB" and gives 2048, so the
    // result is 2097152 bytes. The colon in the prefix keeps longer names that start the same from
    // matching.
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + name + " in /proc/self/status");
}

}  // namespace

// Measures resident memory: pages that `body` allocates but never touches don't count, while
// memory it touches and frees again can still raise the peak. The peak must be reset before the
// baseline is taken, or an earlier, higher peak would be charged to `body`.
std::size_t peak_memory_growth(const std::function<void()>& body) {
  {
    // "5" resets the peak (VmHWM) to what the process holds now.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset.flush()) throw std::runtime_error("cannot reset the peak resident memory");
  }
  const std::size_t before = status_bytes("VmRSS");
  body();
  const std::size_t peak = status_bytes("VmHWM");
  // The values are unsigned, so subtracting a larger baseline would wrap to a huge number; it
  // reports 0 instead.
  return peak > before ? peak - before : 0;
}

bool wait_for_path(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file that can't be opened reads as an empty string. requests() relies on this before the log
// exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a neighbouring file and renames it over the target, so a process reading `path` meanwhile
// sees the old or the new content, never half of it. The inner block closes the stream first,
// which flushes its buffer before the rename.
void write_file(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::rename(tmp.c_str(), path.c_str());
}

platform_standin::platform_standin(int port, bool tls)
    : dir_(make_temp_dir("standin")), plan_({{"routes", nlohmann::json::object()}}) {
  // The first plan, with no routes, has to be on disk before the server is started with its path.
  save_plan();
  const char* script = std::getenv("LUMRA_STANDIN");
  if (script == nullptr || *script == 0) script = LUMRA_STANDIN_SCRIPT;
  std::string ready = dir_ + "/ready";
  std::vector<std::string> argv = {"/usr/bin/python3", script, "--port", std::to_string(port),
                                   "--plan", dir_ + "/plan.json", "--log", dir_ + "/log.jsonl", "--ready", ready};
  if (!tls) argv.push_back("--plain");
  int out_fd = -1;
  int err_fd = -1;
  pid_ = spawn(argv, {}, &out_fd, &err_fd);
  // Nothing here reads the server's output. Left open and unread, a full pipe would block the
  // server.
  close(out_fd);
  close(err_fd);
  bool exited = false;
  // Ends early when the server exits, so a failed start needn't use up the five seconds. Since
  // true can mean either outcome, `exited` has to be looked at before `ready_now`.
  const bool ready_now = eventually(
      [&] {
        if (access(ready.c_str(), F_OK) == 0) return true;
        int raw = 0;
        exited = waitpid(pid_, &raw, WNOHANG) == pid_;
        return exited;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(25));
  if (exited) {
    pid_ = -1;
    throw std::runtime_error("the platform stand-in did not start (is the test in its sandbox?)");
  }
  if (!ready_now) throw std::runtime_error("the platform stand-in did not become ready");
}

platform_standin::~platform_standin() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void platform_standin::save_plan() { write_file(dir_ + "/plan.json", plan_.dump()); }

// A second answer for the same key replaces the first.
void platform_standin::route(const std::string& key, const nlohmann::json& answer) {
  plan_["routes"][key] = answer;
  save_plan();
}

void platform_standin::set_default(const nlohmann::json& answer) {
  plan_["default"] = answer;
  save_plan();
}

// Leaves an answer given to set_default in force.
void platform_standin::clear_routes() {
  plan_["routes"] = nlohmann::json::object();
  save_plan();
}

std::vector<nlohmann::json> platform_standin::requests() const {
  std::vector<nlohmann::json> out;
  // With no newline in the text, find_last_of gives npos, and adding 1 wraps to 0, so the erase
  // below empties it. A text of one whole line and a partial one keeps just the whole line.
  std::string text = read_file(dir_ + "/log.jsonl");
  // The stand-in may be writing its next line while this reads: only lines
  // that end with a newline are whole.
  text.erase(text.find_last_of('\n') + 1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<nlohmann::json> platform_standin::requests_to(const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests()) {
    if (r["path"] == path) out.push_back(r);
  }
  return out;
}

// Looks at the log from its beginning, so a request that came before the call satisfies it at
// once, and a repeated call for the same path returns the same first request.
std::optional<nlohmann::json> platform_standin::wait_for(const std::string& path,
                                                         std::chrono::milliseconds timeout) const {
  std::optional<nlohmann::json> first;
  eventually(
      [&] {
        auto found = requests_to(path);
        if (!found.empty()) first = found.front();
        return first.has_value();
      },
      timeout, std::chrono::milliseconds(20));
  return first;
}

process_result run_process(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           std::chrono::milliseconds timeout) {
  background_process p(argv, env);
  return p.wait(timeout);
}

background_process::background_process(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::optional<std::string>>& env) {
  pid_ = spawn(argv, env, &out_fd_, &err_fd_);
}

// Ends a child that the test never waited for, for instance after a failed assertion, and reaps it
// through wait().
background_process::~background_process() {
  if (!done_) {
    terminate(SIGKILL);
    (void)wait(std::chrono::seconds(5));
  }
}

bool background_process::running() {
  if (done_) return false;
  // WNOWAIT leaves the child for wait() to reap with its status.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  // With WNOHANG, waitid succeeds even when the child hasn't ended; si_pid then stays 0, and this
  // tells the two cases apart.
  return info.si_pid == 0;
}

// The negative pid addresses the whole group. Once the child is reaped its pid may belong to
// another process, so nothing is sent after that.
void background_process::terminate(int signal_number) {
  if (!done_ && pid_ > 0) kill(-pid_, signal_number);
}

const std::string& background_process::err_so_far() {
  // Reads what is there now from both pipes: a full pipe would stall the child.
  for (int* fd : {&out_fd_, &err_fd_}) {
    std::string& into = fd == &out_fd_ ? out_so_far_ : err_so_far_;
    char buf[65536];
    while (*fd >= 0) {
      // A zero timeout makes this a pure check, so the call returns as soon as no more data is
      // waiting.
      pollfd p{*fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
      ssize_t n = read(*fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Marks the pipe as finished, so that a later wait() neither polls nor closes it again.
        close(*fd);
        *fd = -1;
      }
    }
  }
  return err_so_far_;
}

bool background_process::wait_for_err(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searches the full text gathered so far, so a match split over two reads is found, and so is
    // one that arrived before the call.
    if (err_so_far().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

process_result background_process::wait(std::chrono::milliseconds timeout) {
  if (done_) return *done_;
  process_result r;
  // Starts from what err_so_far has already taken out of the pipes, so the result holds the
  // complete output in order. This empties the string that err_so_far returned by reference.
  r.out = std::move(out_so_far_);
  r.err = std::move(err_so_far_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  drain(out_fd_, err_fd_, r.out, r.err, deadline, r.timed_out);
  if (r.timed_out) {
    // Killing the group also ends grandchildren, which could otherwise keep the pipes open. The
    // second drain gets two seconds for leftover output and has its own flag, so r.timed_out stays
    // true.
    kill(-pid_, SIGKILL);
    bool ignored = false;
    drain(out_fd_, err_fd_, r.out, r.err, std::chrono::steady_clock::now() + std::chrono::seconds(2), ignored);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  r.status = decode_status(raw);
  // Later calls return this copy instead of waiting for a pid that has already been reaped.
  done_ = r;
  return r;
}

}  // namespace test_support
