// The two command transports, scheme and script message, and the shell's
// internal channel family. Private to webshell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <webkit2/webkit2.h>

#include "core.hpp"

namespace webshell::detail {

/// Registers the `ipc` scheme on the web context, as a secure scheme.
void register_ipc_scheme(app_core& core);

/// Registers the script-message channel on a window's content manager; its
/// calls come from the window of `state`.
void connect_message_channel(app_core& core, const std::shared_ptr<window_state>& state,
                             WebKitUserContentManager* content);

/// The window whose web view is `view`; none once it is gone.
[[nodiscard]] std::shared_ptr<window_state> window_of_view(app_core& core, WebKitWebView* view);

/// Registers the internal channel family after the built-in ones.
void register_channel_family(app_core& core);

/// Keeps `bytes` for the page of `target` until that page fetches them with
/// the channel family's fetch command; gives the id to fetch them by.
std::uint32_t queue_channel_data(app_core& core, const window& target, byte_buffer bytes);

/// A reference that is given back on the main thread, whichever thread drops
/// the holder: WebKit's objects are not to be released elsewhere.
class main_thread_ref {
 public:
  using release_fn = void (*)(gpointer);
  main_thread_ref(std::weak_ptr<app_core> core, gpointer object, release_fn release)
      : core_(std::move(core)), object_(object), release_(release) {}
  ~main_thread_ref();
  main_thread_ref(const main_thread_ref&) = delete;
  main_thread_ref& operator=(const main_thread_ref&) = delete;

  [[nodiscard]] gpointer get() const noexcept { return object_; }
  [[nodiscard]] const std::weak_ptr<app_core>& core() const noexcept { return core_; }

 private:
  std::weak_ptr<app_core> core_;
  gpointer object_;
  release_fn release_;
};

/// Runs `finish` on the main thread: at once when called there, else posted.
void on_main_thread_do(const std::weak_ptr<app_core>& core, std::function<void()> finish);

}  // namespace webshell::detail
