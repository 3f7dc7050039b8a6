// The start-up sign-in hand-off: a shared record left by another of the
// user's platform applications becomes a ticket that the main window hands to
// the platform, so that the page opens already signed in.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace signin_app {

/// Why the hand-off fell back to the start address.
enum class StartReason : std::uint8_t { NoRecord = 0, Refused = 1, Offline = 2, Busy = 3, NoVault = 4 };

/// "no-record", "refused", "offline", "busy" or "no-vault".
[[nodiscard]] std::string_view start_reason_text(StartReason reason);

/// The address the main window opens: the platform's hand-off address, or a
/// copy of `start_address` when the switch is off or anything is missing or
/// fails. Blocks for the lock (3 s at most) and the two requests; never
/// fails; writes one log line. Sets `last_seen_signout` when the switch is on.
[[nodiscard]] std::string start_shared_signin(const std::string& start_address);

/// `start_shared_signin` under way on a thread of its own, so that its lock,
/// Secret Service and network waits overlap the start of GTK and the web
/// context. Copyable, so that the setup step's capture can hold it.
class pending_start {
 public:
  explicit pending_start(std::string start_address);
  /// Waits for the result and hands it over; call once.
  [[nodiscard]] std::string window_address() const;

 private:
  std::shared_ptr<std::future<std::string>> result_;
};

}  // namespace signin_app
