#include "signin_app/watch.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <whatwg_url/url.hpp>

#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"

namespace signin_app {

std::atomic<std::int64_t> last_seen_signout{0};

namespace {

constexpr std::size_t watcher_stack_size = 2 * 1024 * 1024;

// What the watcher thread owns: its own handle and copy of the address.
struct watch_capture {
  webshell::window main_window;
  std::string start_address;
};

void* watcher_cb(void* data) {
  std::unique_ptr<watch_capture> capture(static_cast<watch_capture*>(data));
  try {
    watch_signed_out_elsewhere(capture->main_window, capture->start_address);
  } catch (...) {
    // Nothing to report to: the watch ends, the window stays as it is.
  }
  return nullptr;
}

}  // namespace

bool check_signed_out_elsewhere(const webshell::window& main_window, std::string_view start_address) {
  // The directory is computed afresh and the marker read without the lock:
  // a half-written marker reads as smaller and is caught by a later check.
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  if (marker > last_seen_signout.load()) {
    last_seen_signout.exchange(marker);
    signin::log_signin_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    // The page loads only once its old data is gone: a load that raced the
    // clearing found its local storage still there, and the page still
    // signed in. Whether the clearing worked or not, the load follows.
    auto address = whatwg_url::parse(start_address);
    main_window.clear_browsing_data(
        [main_window, href = address ? std::optional<std::string>(address->href()) : std::nullopt](
            const lumra::result<void>&) {
          if (href) main_window.navigate(*href);
        });
  }
  // Queued behind the clearing request, this read tells whether the window
  // was still there to take it.
  return main_window.current_url().has_value();
}

void watch_signed_out_elsewhere(const webshell::window& main_window, const std::string& start_address) {
  do {
    std::this_thread::sleep_for(SIGNOUT_WATCH_PERIOD);
  } while (check_signed_out_elsewhere(main_window, start_address));
}

void recheck_on_focus(const webshell::window_event& event, const webshell::window& main_window,
                      std::string_view start_address) {
  if (event.kind != webshell::window_event_kind::focus_gained) return;
  (void)check_signed_out_elsewhere(main_window, start_address);
}

void install_signout_watch(const webshell::window& main_window, const std::string& start_address) {
  main_window.on_event([capture = watch_capture{main_window, start_address}](const webshell::window_event& event) {
    recheck_on_focus(event, capture.main_window, capture.start_address);
  });

  auto capture = std::make_unique<watch_capture>(watch_capture{main_window, start_address});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, watcher_stack_size);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, watcher_cb, capture.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", std::strerror(rc));
    std::abort();
  }
  capture.release();  // the thread owns it now
}

}  // namespace signin_app
