#include "signin/signin_dir.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumra/env.hpp"
#include "lumra/log.hpp"
#include "lumra/text.hpp"
#include "signin/record.hpp"

namespace signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* lock_name = "device.lock";
constexpr const char* marker_name = "signed-out-at";
constexpr mode_t file_mode = 0666;  // the umask applies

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

 private:
  int fd_;
};

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}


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
    return lumra::fail(os_error_text(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return lumra::fail(os_error_text(errno));
  if (st.st_uid != ::geteuid()) return lumra::fail("the sign-in directory belongs to another user");
  return fd;
}

// The whole of a small regular file in `dir_fd`; nothing when it cannot be read.
std::optional<std::string> read_small_file(int dir_fd, const char* name) {
  // O_NONBLOCK: a FIFO in place of the marker must not hang the reader.
  unique_fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

std::int64_t read_marker_at(int dir_fd) {
  auto text = read_small_file(dir_fd, marker_name);
  if (!text || !lumra::is_valid_utf8(*text)) return 0;
  return parse_signed_out_at(*text);
}

timespec wall_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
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

DeviceLock::DeviceLock(fs::path lock_path, bool is_held) : path_(std::move(lock_path)), held_(is_held) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) {
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path_ = std::move(other.path_);
    held_ = other.held_;
    other.held_ = false;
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
  if (ec) return lumra::fail(os_error_text(ec.value()));
  auto dir_fd = open_own_dir(dir);
  if (!dir_fd.ok()) return lumra::fail(dir_fd.error());
  (void)::fchmod(dir_fd->get(), 0700);

  const fs::path lock_path = dir / lock_name;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::openat(dir_fd->get(), lock_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
      return std::optional<DeviceLock>(DeviceLock(lock_path, true));
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EEXIST) return lumra::fail(os_error_text(e));

    struct stat st {};
    if (::fstatat(dir_fd->get(), lock_name, &st, 0) == 0 && lock_is_stale(st.st_mtim, wall_clock_now())) {
      // A holder that died left it. Retry at once; a removal that fails falls
      // through to the timed wait below, so the loop stays bounded.
      if (::unlinkat(dir_fd->get(), lock_name, 0) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) return std::optional<DeviceLock>{};
    std::this_thread::sleep_for(LOCK_RETRY_DELAY);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held_) return;
  (void)::unlink(lock.path_.c_str());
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

void raise_signed_out_at(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto dir_fd = open_own_dir(dir);
  if (!dir_fd.ok()) return;

  const std::int64_t now = now_ms();
  const std::int64_t previous = read_marker_at(dir_fd->get());
  const auto next_after = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1U);  // wraps
  const std::int64_t value = now > next_after ? now : next_after;

  // O_NONBLOCK and the regular-file check: a FIFO in place of the marker must
  // not hang sign-out, which holds device.lock while it writes.
  unique_fd fd(::openat(dir_fd->get(), marker_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        file_mode));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  lumra::write_line(fd.get(), std::to_string(value));
}

bool shared_signin_enabled() {
  const auto value = lumra::env::read_utf8("LUMRA_SHARED_SIGNIN");
  if (!value) return true;
  return lumra::trim_white_space(*value) != "0";
}

}  // namespace signin
