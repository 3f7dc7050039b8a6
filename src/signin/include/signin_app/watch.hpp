// The signed-out-elsewhere watch: when the sign-out marker rises above what
// this process has seen, the main window loses its website data and goes back
// to the start address, where the page shows its sign-in wall.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <webshell/app.hpp>

namespace signin_app {

/// The newest `signed-out-at` value (ms) this process has seen or caused.
/// Written by the start-up hand-off, the watch and forget_here only.
extern std::atomic<std::int64_t> last_seen_signout;

inline constexpr std::chrono::milliseconds SIGNOUT_WATCH_PERIOD{1500};

/// One check of the marker; callable from any thread. On a newer marker it
/// logs, clears all website data and sends `main_window` to `start_address`.
/// False when watching is to stop: the window can no longer be read (or did
/// not take the navigation).
[[nodiscard]] bool check_signed_out_elsewhere(const webshell::window& main_window, std::string_view start_address);

/// The watcher thread's body: sleeps SIGNOUT_WATCH_PERIOD, checks, and ends
/// with the first check that gives false.
void watch_signed_out_elsewhere(const webshell::window& main_window, const std::string& start_address);

/// A window-event handler of the main window: checks when it gains focus.
void recheck_on_focus(const webshell::window_event& event, const webshell::window& main_window,
                      std::string_view start_address);

/// Installs both triggers on `main_window`: the focus hook, then the watcher
/// thread (default 2 MiB stack, never joined). A thread that cannot be
/// started ends the process with "failed to spawn thread".
void install_signout_watch(const webshell::window& main_window, const std::string& start_address);

}  // namespace signin_app
