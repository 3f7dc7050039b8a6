// The shell's state behind the app and window handles. Private to webshell.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lumra/log.hpp"
#include "webshell/app.hpp"
#include "webshell/command.hpp"
#include "webshell/config.hpp"
#include "taken_calls.hpp"

namespace webshell::detail {

/// The layer's lines on standard error.
inline constexpr lumra::logger webshell_log{"webshell: "};

/// True on the thread that owns the default main context (the main thread).
inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

struct window_state {
  std::string label;
  // Weak: the registry holds the state, so a strong link would be a cycle.
  std::weak_ptr<app_core> core;
  // Main thread only from here on.
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  bool dragging = false;
  std::vector<window_event_handler> handlers;
  // The page's latest calls, so that one it resends runs only once.
  taken_calls taken;

  // Until the GTK window is destroyed.
  [[nodiscard]] bool alive() const noexcept { return gtk != nullptr; }
};

struct app_core : std::enable_shared_from_this<app_core> {
  shell_config config;
  std::string channel_script;

  // Main thread only.
  WebKitWebContext* web_context = nullptr;
  GdkPixbuf* default_icon = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;

  // The main-thread request queue: one idle source drains it in order.
  std::mutex queue_lock;
  std::deque<std::function<void()>> queue;
  guint drain_source = 0;
  bool stopped = false;

  mutable std::mutex windows_lock;
  std::map<std::string, std::shared_ptr<window_state>, std::less<>> windows;

  mutable std::mutex state_lock;
  std::map<std::type_index, std::shared_ptr<void>> states;

  // Every page call must carry this run's key; compared exactly, never logged.
  std::string invoke_key;
  // Held only while a call's grants are resolved.
  std::mutex gate_lock;
  // The built-in families in registration order; held while a family is
  // found and given a call.
  std::mutex families_lock;
  std::vector<command_family> families;

  bool post(std::function<void()> request);
  /// Ends the queue: later posts are refused, pending requests dropped.
  void stop_queue();
  void quit(int code);
};

/// A strong reference to the core, handed to GLib on the heap together with
/// `delete_core_ref_cb` as its destroy notify.
using core_ref = std::shared_ptr<app_core>;
void delete_core_ref_cb(gpointer data);

struct handle_access {
  static app make_app(std::shared_ptr<app_core> core) { return app(std::move(core)); }
  static window make_window(std::shared_ptr<window_state> state) { return window(std::move(state)); }
  static const std::shared_ptr<window_state>& state_of(const window& handle) { return handle.state_; }
  static app_core& core_of(const app& handle) { return *handle.core_; }
};

/// Registers the asset scheme on the web context.
void register_asset_scheme(app_core& core);
/// The channel script with the invoke key in place.
std::string build_channel_script(const std::string& invoke_key);

}  // namespace webshell::detail
