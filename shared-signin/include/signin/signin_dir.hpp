// The per-user sign-in directory shared with the platform's other desktop
// applications: `device.lock`, the cross-process lock, and `signed-out-at`,
// the sign-out marker. The other applications use the same names, contents
// and modes, so none of them may change.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "lumra/result.hpp"

namespace signin {

inline constexpr std::chrono::milliseconds SIGNIN_LOCK_TIMEOUT{3000};
inline constexpr std::chrono::seconds STALE_LOCK_AGE{20};
inline constexpr std::chrono::milliseconds LOCK_RETRY_DELAY{40};

/// LUMRA_SIGNIN_DIR when set and non-empty; else "lumra-signin-" and eight hex
/// digits (FNV-1a of HOME, low 32 bits) under XDG_RUNTIME_DIR, TMPDIR or /tmp.
/// Read afresh at every call.
[[nodiscard]] std::filesystem::path signin_dir();

/// A held `device.lock`. Move-only; its destructor releases a lock still held,
/// as a safety net behind the explicit `release_device_lock`.
/// Only `acquire_device_lock` makes one, so a held lock is one this process took.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] bool held() const noexcept { return held_; }

 private:
  DeviceLock(std::filesystem::path lock_path, bool is_held);
  friend lumra::result<std::optional<DeviceLock>> acquire_device_lock(const std::filesystem::path& dir,
                                                                      std::chrono::milliseconds timeout);
  friend void release_device_lock(DeviceLock& lock);

  std::filesystem::path path_;
  bool held_ = false;
};

/// Takes `dir`/device.lock: a held lock; nullopt when `timeout` passed first; or
/// an error text (the directory cannot be made, or is not a real directory owned
/// by this user). A lock file older than STALE_LOCK_AGE is removed and retaken.
[[nodiscard]] lumra::result<std::optional<DeviceLock>> acquire_device_lock(const std::filesystem::path& dir,
                                                                         std::chrono::milliseconds timeout);

/// Removes the lock file when held; a second release does nothing.
void release_device_lock(DeviceLock& lock);

/// Whether a lock file modified at `modified` is stale at `now`: strictly more
/// than STALE_LOCK_AGE, to the nanosecond.
[[nodiscard]] bool lock_is_stale(const timespec& modified, const timespec& now);

/// The marker text's value: trimmed, an optional sign and decimal digits within
/// the 64-bit range; 0 for anything else.
[[nodiscard]] std::int64_t parse_signed_out_at(std::string_view text);

/// `dir`/signed-out-at; 0 when missing, unreadable or not a number.
[[nodiscard]] std::int64_t read_signed_out_at(const std::filesystem::path& dir);

/// Raises the marker to max(now_ms, previous + 1). Every failure is ignored.
void raise_signed_out_at(const std::filesystem::path& dir);

/// LUMRA_SHARED_SIGNIN, trimmed, is not "0". Read afresh at every call.
[[nodiscard]] bool shared_signin_enabled();

}  // namespace signin
