#include "signin/signin_dir.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumra/env.hpp"
#include "lumra/log.hpp"
#include "lumra/os_error.hpp"
#include "lumra/text.hpp"
#include "signin/record.hpp"

namespace signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* lock_name = "device.lock";
constexpr const char* marker_name = "signed-out-at";
constexpr mode_t file_mode = 0666;  // the umask applies
// A marker is one decimal number and a line feed; a longer file is not one,
// and reading it whole would cost a sign-out time and memory under the lock.
constexpr std::size_t max_marker_bytes = 4096;
// How long a release waits for the directory's flock, which others keep for a
// few system calls only.
constexpr std::chrono::milliseconds release_flock_wait{1000};

using steady = std::chrono::steady_clock;

class unique_fd {
 public:
  explicit unique_fd(int fd = -1) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  unique_fd& operator=(unique_fd&&) = delete;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};


// SECURITY: the directory may sit in a shared temporary directory, where
// another local user could plant it, or a symbolic link in its place, before
// we make it. Only a real directory owned by us is used; the files inside are
// then reached through this descriptor, so the check cannot be raced.
lumra::result<unique_fd> open_own_dir(const fs::path& dir) {
  std::string name = dir.native();
  // A trailing slash would make the kernel follow a symbolic link after all.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  unique_fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR) return lumra::fail("the sign-in directory is not a real directory");
    return lumra::fail(lumra::os_error_text(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return lumra::fail(lumra::os_error_text(errno));
  if (st.st_uid != ::geteuid()) return lumra::fail("the sign-in directory belongs to another user");
  return fd;
}

// The marker's text; nothing when it cannot be read or is longer than a marker.
std::optional<std::string> read_marker_text(int dir_fd) {
  // O_NONBLOCK: a FIFO in place of the marker must not hang the reader.
  unique_fd fd(::openat(dir_fd, marker_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content(max_marker_bytes + 1, '\0');
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
    if (n > 0) {
      size += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  if (size > max_marker_bytes) return std::nullopt;
  content.resize(size);
  return content;
}

std::int64_t read_marker_at(int dir_fd) {
  auto text = read_marker_text(dir_fd);
  if (!text || !lumra::is_valid_utf8(*text)) return 0;
  return parse_signed_out_at(*text);
}

// SECURITY: the creation of device.lock, the stale test with its removal, and
// a holder's check-and-remove at release all run under an flock on the
// sign-in directory, so that no two of this system's processes interleave
// them: a waiter cannot remove the lock another waiter has just made, nor a
// holder the one that replaced its own. Applications speaking the plain
// protocol do not see this flock.
class dir_flock {
 public:
  // Polls, so that a process stopped inside those few calls cannot hold us
  // past `deadline`; at least one try is made.
  dir_flock(int dir_fd, steady::time_point deadline) : fd_(dir_fd) {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno == EINTR) continue;
      // A file system without flock leaves the interleaving to chance, as
      // before; refusing would make the lock impossible to take there.
      if (errno != EWOULDBLOCK) {
        usable_ = true;
        return;
      }
      if (steady::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  dir_flock(const dir_flock&) = delete;
  dir_flock& operator=(const dir_flock&) = delete;
  ~dir_flock() {
    if (held_) (void)::flock(fd_, LOCK_UN);
  }

  /// Whether the serialised work may go on.
  bool taken() const { return held_ || usable_; }

 private:
  int fd_;
  bool held_ = false;
  bool usable_ = false;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

timespec wall_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// One attempt, under the directory's flock: creates the lock file, or removes
// a stale one and creates it afresh. The open lock file; -1 while someone
// holds it; or an error text.
lumra::result<int> try_lock_file(int dir_fd) {
  for (;;) {
    const int fd = ::openat(dir_fd, lock_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      return fd;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EEXIST) return lumra::fail(lumra::os_error_text(e));

    struct stat st {};
    if (::fstatat(dir_fd, lock_name, &st, 0) != 0 || !lock_is_stale(st.st_mtim, wall_clock_now())) return -1;
    // A holder that died left it. Under the flock no process of ours can put
    // another file there between the test and the removal, so the file
    // removed is the one judged stale. A removal that fails falls through to
    // the timed wait, so the loop stays bounded.
    if (::unlinkat(dir_fd, lock_name, 0) != 0 && errno != ENOENT) return -1;
  }
}

}  // namespace

fs::path signin_dir() {
  const auto explicit_dir = lumra::env::read("LUMRA_SIGNIN_DIR");
  if (explicit_dir && !explicit_dir->empty()) return fs::path(*explicit_dir);

  fs::path base;
  const auto runtime = lumra::env::read("XDG_RUNTIME_DIR");
  const auto tmpdir = lumra::env::read("TMPDIR");
  if (runtime && !runtime->empty()) {
    base = *runtime;
  } else if (tmpdir) {
    base = *tmpdir;  // even when empty, as the other applications do
  } else {
    base = "/tmp";
  }

  const std::string_view home = lumra::env::read_utf8("HOME").value_or("");
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : home) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char name[32];
  std::snprintf(name, sizeof name, "lumra-signin-%08x", static_cast<unsigned>(hash & 0xffffffffU));
  return base / name;
}

DeviceLock::DeviceLock(fs::path lock_path, int lock_fd, int signin_dir_fd)
    : path_(std::move(lock_path)), held_(true), file_fd_(lock_fd), dir_fd_(signin_dir_fd) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      file_fd_(std::exchange(other.file_fd_, -1)),
      dir_fd_(std::exchange(other.dir_fd_, -1)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    file_fd_ = std::exchange(other.file_fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

bool lock_is_stale(const timespec& modified, const timespec& now) {
  // Compared in parts: whole nanoseconds since the epoch overflow 64 bits for
  // far-off times, which a planted file may carry.
  if (modified.tv_sec > now.tv_sec) return false;
  const auto seconds = static_cast<std::uint64_t>(now.tv_sec) - static_cast<std::uint64_t>(modified.tv_sec);
  const auto limit = static_cast<std::uint64_t>(STALE_LOCK_AGE.count());
  if (seconds != limit) return seconds > limit;
  return now.tv_nsec > modified.tv_nsec;
}

lumra::result<std::optional<DeviceLock>> acquire_device_lock(const fs::path& dir, std::chrono::milliseconds timeout) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 before the umask
  if (ec) return lumra::fail(lumra::os_error_text(ec.value()));
  auto dir_fd = open_own_dir(dir);
  if (!dir_fd.ok()) return lumra::fail(dir_fd.error());
  (void)::fchmod(dir_fd->get(), 0700);

  const auto deadline = steady::now() + timeout;
  for (;;) {
    {
      const dir_flock serialised(dir_fd->get(), deadline);
      if (serialised.taken()) {
        auto taken = try_lock_file(dir_fd->get());
        if (!taken.ok()) return lumra::fail(taken.error());
        // The lock file stays open while held: the release compares it with
        // the file at the path.
        if (*taken >= 0) return std::optional<DeviceLock>(DeviceLock(dir / lock_name, *taken, dir_fd->release()));
      }
    }
    if (steady::now() >= deadline) return std::optional<DeviceLock>{};
    std::this_thread::sleep_for(LOCK_RETRY_DELAY);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held_) return;
  {
    // Only the file this holder made, still at the path: a waiter may have
    // removed it as stale and made its own. The open descriptor keeps the
    // inode alive, so its number cannot have passed to the new file. Without
    // the flock in time the file stays, to go stale: better than two holders.
    const dir_flock serialised(lock.dir_fd_, steady::now() + release_flock_wait);
    struct stat ours {};
    struct stat at_path {};
    if (serialised.taken() && ::fstat(lock.file_fd_, &ours) == 0 &&
        ::fstatat(lock.dir_fd_, lock_name, &at_path, AT_SYMLINK_NOFOLLOW) == 0 && same_file(ours, at_path)) {
      (void)::unlinkat(lock.dir_fd_, lock_name, 0);
    }
  }
  if (lock.file_fd_ >= 0) ::close(lock.file_fd_);
  if (lock.dir_fd_ >= 0) ::close(lock.dir_fd_);
  lock.file_fd_ = lock.dir_fd_ = -1;
  lock.held_ = false;
}

std::int64_t parse_signed_out_at(std::string_view text) {
  std::string_view s = lumra::trim_white_space(text);
  // from_chars takes "-" but not "+"; either sign, once, then digits only.
  std::size_t first_digit = 0;
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  } else if (!s.empty() && s.front() == '-') {
    first_digit = 1;
  }
  if (s.size() <= first_digit || s[first_digit] < '0' || s[first_digit] > '9') return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  auto dir_fd = open_own_dir(dir);
  if (!dir_fd.ok()) return 0;
  return read_marker_at(dir_fd->get());
}

bool raise_signed_out_at(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto dir_fd = open_own_dir(dir);
  if (!dir_fd.ok()) return false;

  const std::int64_t now = now_ms();
  const std::int64_t previous = read_marker_at(dir_fd->get());
  const auto next_after = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1U);  // wraps
  const std::int64_t value = now > next_after ? now : next_after;
  const std::string line = std::to_string(value) + "\n";

  // The new text goes whole into a file of its own, renamed over the marker:
  // readers, who take no lock, see the old text or the new one, and whatever
  // stood at the name (a link, a FIFO) is replaced, never written through.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp =
        std::string(".") + marker_name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    unique_fd fd(
        ::openat(dir_fd->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (fd.get() < 0) {
      if (errno == EEXIST || errno == EINTR) continue;  // left by a process that died, or interrupted
      return false;
    }
    ssize_t n = 0;
    do {
      n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size()) && ::close(fd.release()) == 0 &&
        ::renameat(dir_fd->get(), temp.c_str(), dir_fd->get(), marker_name) == 0) {
      return true;
    }
    (void)::unlinkat(dir_fd->get(), temp.c_str(), 0);
    return false;
  }
  return false;
}

bool shared_signin_enabled() {
  const auto value = lumra::env::read_utf8("LUMRA_SHARED_SIGNIN");
  if (!value) return true;
  return lumra::trim_white_space(*value) != "0";
}

}  // namespace signin
