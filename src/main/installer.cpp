#include "shell/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <lumra/os_error.hpp>
#include <lumra/text.hpp>
#include <webshell/command_args.hpp>
#include <webshell/events.hpp>

#include "child_process.hpp"
#include "replies.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t max_installer_name = 128;
constexpr auto exit_delay = std::chrono::milliseconds(900);
constexpr std::size_t kept_piece_capacity = 4 * 1024 * 1024;

class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

lumra::failure os_failure(int code) { return lumra::fail(lumra::os_error_text(code)); }

// Paths go to the page as JSON text: ill-formed UTF-8 becomes U+FFFD.
std::string path_text(const fs::path& path) { return lumra::to_valid_utf8(path.native()); }

// SECURITY: the download directory has a fixed name in the shared temporary
// directory, so another local user could create it, or a symbolic link in its
// place, before we do. It is made 0700, and used only when it is a real
// directory of ours that nobody else may write; its files are then reached
// through this descriptor and opened without following links.
lumra::result<int> open_update_dir(const fs::path& dir, bool create) {
  if (create) {
    std::error_code error;
    fs::create_directories(dir.parent_path(), error);
    if (error) return os_failure(error.value());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);  // a link gives ELOOP, a file ENOTDIR
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return os_failure(code);
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    return os_failure(EPERM);
  }
  return fd;
}

lumra::result<int> open_download(const fs::path& path, int flags, bool create_dir) {
  auto dir = open_update_dir(path.parent_path(), create_dir);
  if (!dir.ok()) return lumra::fail(dir.error());
  const unique_fd dir_fd(*dir);
  const int fd = ::openat(dir_fd.get(), path.filename().c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure(errno);
  return fd;
}

lumra::result<void> write_all(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

// Values of the decoding table below 0: skipped, end of input, refused.
constexpr std::int8_t skip = -1;
constexpr std::int8_t stop = -2;
constexpr std::int8_t refuse = -3;

constexpr std::array<std::int8_t, 256> base64_table = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(refuse);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  for (char blank : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(blank)] = skip;
  table['='] = stop;
  return table;
}();

std::uint64_t count_arg(const std::optional<std::uint64_t>& value) { return value.value_or(0); }

update_slot* slot_of(const webshell::command_request& request) { return request.shell.state<update_slot>(); }

// The setup step registers the slot before any page loads.
lumra::failure missing_slot(std::string_view command) {
  return lumra::fail("no update slot is registered for command `" + std::string(command) + "`");
}

// Under the slot's lock: decodes into the slot's piece buffer, then appends.
lumra::result<update_progress> append_piece(update_slot& slot, std::string_view data) {
  std::vector<std::uint8_t>& bytes = slot.piece;
  bytes.clear();
  if (!decode_base64_chunk(data, bytes)) return lumra::fail(std::string(bad_base64));
  if (!slot.download) return lumra::fail(std::string(no_download_in_progress));
  auto file = open_download(slot.download->path, O_APPEND, false);
  if (!file.ok()) return lumra::fail(file.error());
  const unique_fd fd(*file);
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written.ok()) {
    return lumra::fail(written.error());
  }
  slot.download->received += bytes.size();
  update_progress progress;
  progress.received = slot.download->received;
  progress.total = slot.download->total;
  progress.percent = progress_percent(progress.received, progress.total);
  return progress;
}

}  // namespace

std::optional<std::string> sanitize_installer_name(std::string_view filename) {
  if (const auto cut = filename.find_last_of("/\\"); cut != std::string_view::npos) filename.remove_prefix(cut + 1);
  std::string name;
  for (const char c : filename) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (keep) name += c;
  }
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > max_installer_name) return std::nullopt;
  return name;
}

bool has_installer_suffix(std::string_view name) {
  const std::string lower = lumra::ascii_lower(name);
  for (const auto suffix : INSTALLER_SUFFIXES) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

bool decode_base64_chunk(std::string_view data, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + data.size() / 4 * 3 + 3);
  std::uint8_t* dst = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  std::uint32_t bits = 0;
  int pending = 0;
  while (p < end) {
    // Four alphabet characters on a byte boundary make three bytes at once.
    if (pending == 0 && end - p >= 4) {
      const int a = base64_table[p[0]], b = base64_table[p[1]], c = base64_table[p[2]], d = base64_table[p[3]];
      if ((a | b | c | d) >= 0) {
        const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
        *dst++ = static_cast<std::uint8_t>(v >> 16);
        *dst++ = static_cast<std::uint8_t>(v >> 8);
        *dst++ = static_cast<std::uint8_t>(v);
        p += 4;
        continue;
      }
    }
    const int v = base64_table[*p++];
    if (v >= 0) {
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      pending += 6;
      if (pending >= 8) {
        pending -= 8;
        *dst++ = static_cast<std::uint8_t>(bits >> pending);
        bits &= (1U << pending) - 1;
      }
    } else if (v == stop) {
      break;
    } else if (v == refuse) {
      out.resize(start);
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return true;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent > 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

fs::path update_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return fs::path(tmpdir != nullptr ? tmpdir : "/tmp") / "lumra-update";
}

lumra::result<std::string> begin_download(update_slot& slot, std::string_view filename,
                                          std::optional<std::uint64_t> total) {
  auto name = sanitize_installer_name(filename);
  if (!name) return lumra::fail(std::string(bad_installer_name));
  if (!has_installer_suffix(*name)) return lumra::fail(std::string(unsupported_installer_kind));
  const fs::path path = update_dir() / *name;
  auto file = open_download(path, O_CREAT | O_TRUNC, true);
  if (!file.ok()) return lumra::fail(file.error());
  ::close(*file);
  {
    const std::lock_guard lock(slot.lock);
    slot.download = update_download{path.native(), count_arg(total), 0};
  }
  return path_text(path);
}

lumra::result<update_progress> append_chunk(update_slot& slot, std::string_view data) {
  const std::lock_guard lock(slot.lock);
  auto progress = append_piece(slot, data);
  // A piece far larger than the page's own 1 MiB ones is not kept.
  if (slot.piece.capacity() > kept_piece_capacity) slot.piece = {};
  return progress;
}

lumra::result<void> launch_installer(const fs::path& file) {
  const std::string lower = lumra::ascii_lower(file.filename().native());
  std::vector<std::string> argv;
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) {
    argv = {file.native(), "/S", "/UPDATE", "/R"};
  } else if (lower.ends_with(".appimage")) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) (void)::chmod(file.c_str(), 0755);
    argv = {file.native()};
  } else {
    argv = {"xdg-open", file.native()};
  }
  auto started = start_detached(argv, child_output::null_device);
  if (!started.ok()) return lumra::fail(std::string(failed_to_start_installer) + started.error());
  return {};
}

lumra::result<std::string> install_download(update_slot& slot) {
  update_download download;
  {
    const std::lock_guard lock(slot.lock);
    if (!slot.download) return lumra::fail(std::string(no_download_in_progress));
    download = *slot.download;
  }
  struct stat st {};
  if (::stat(download.path.c_str(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != download.received) {
    return lumra::fail(std::string(incomplete_download));
  }
  if (download.total != 0 && download.total != download.received) return lumra::fail(std::string(size_mismatch));
  if (auto started = launch_installer(download.path); !started.ok()) return lumra::fail(started.error());
  return path_text(download.path);
}

void exit_after_installer_start(webshell::app shell) {
  std::this_thread::sleep_for(exit_delay);
  if (!shell.post([shell] { shell.request_exit(0); })) {
    // The loop is already gone: end here, as the installer expects.
    std::fflush(nullptr);
    ::_exit(0);
  }
}

void lumra_update_begin(webshell::command_request& request) {
  auto outcome = [&]() -> lumra::result<json> {
    update_slot* slot = slot_of(request);
    if (slot == nullptr) return missing_slot(request.name);
    auto filename = webshell::required_text(request, "filename");
    if (!filename.ok()) return lumra::fail(filename.error());
    auto total = webshell::optional_count(request, "total");
    if (!total.ok()) return lumra::fail(total.error());
    auto path = begin_download(*slot, *filename, *total);
    if (!path.ok()) return lumra::fail(path.error());
    return json(std::move(*path));
  }();
  reply_with(request, std::move(outcome));
}

void lumra_update_chunk(webshell::command_request& request) {
  auto outcome = [&]() -> lumra::result<json> {
    update_slot* slot = slot_of(request);
    if (slot == nullptr) return missing_slot(request.name);
    // The piece is about 1.4 MB of text: read it in place, not as a copy.
    auto found = webshell::find_argument(request, "data");
    if (!found.ok()) return lumra::fail(found.error());
    // Absent or not a string: the conventions' own failure text.
    if (*found == nullptr || !(*found)->is_string()) return lumra::fail(webshell::required_text(request, "data").error());
    auto progress = append_chunk(*slot, (*found)->get_ref<const std::string&>());
    if (!progress.ok()) return lumra::fail(progress.error());
    // A failure to emit is not the page's concern.
    (void)webshell::emit_event(request.shell, update_progress_event,
                               json{{"received", progress->received},
                                    {"total", progress->total},
                                    {"percent", progress->percent}});
    return json(progress->received);
  }();
  reply_with(request, std::move(outcome));
}

void lumra_update_install(webshell::command_request& request) {
  auto outcome = [&]() -> lumra::result<json> {
    update_slot* slot = slot_of(request);
    if (slot == nullptr) return missing_slot(request.name);
    auto path = install_download(*slot);
    if (!path.ok()) return lumra::fail(path.error());
    try {
      std::thread(exit_after_installer_start, request.shell).detach();
    } catch (const std::system_error&) {
      // The installer runs already and expects the program gone: end now.
      request.shell.request_exit(0);
    }
    return json(std::move(*path));
  }();
  reply_with(request, std::move(outcome));
}

}  // namespace shell
