// The shell's application and window handles, and its event loop.
//
// GTK and WebKit are touched on the main thread only: the thread that runs
// `run`, which owns the default GLib main context. The handles below may be
// used from any thread; what they ask for from another thread is posted to
// the main loop and carried out there in the order asked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <lumra/result.hpp>
#include <whatwg_url/url.hpp>

#include <webshell/config.hpp>

extern "C" {
typedef struct _WebKitWebView WebKitWebView;
}

namespace webshell {

namespace detail {
struct app_core;
struct window_state;
struct handle_access;
}  // namespace detail

/// The scheme of the shell's own pages; their host is "localhost".
inline constexpr std::string_view asset_scheme = "lumra-app";

/// The address of one of the shell's own pages: "lumra-app://localhost/" + path.
[[nodiscard]] std::string app_page_address(std::string_view path);

/// The shell's own page `path` (relative to the asset root), served from
/// `shell_config::asset`.
struct app_page {
  std::string path = "index.html";
};

/// What a window opens first: its own page or an external address.
using first_address = std::variant<app_page, whatwg_url::url>;

/// Logical pixels.
struct logical_size {
  int width = 0;
  int height = 0;
};

/// Device pixels: logical pixels times the scale factor.
struct physical_size {
  int width = 0;
  int height = 0;
};

struct physical_position {
  int x = 0;
  int y = 0;
};

/// A display's monitor, in device pixels on the whole screen.
struct monitor_info {
  std::string name;
  physical_position position;
  physical_size size;
  /// The monitor area left free by panels and docks.
  physical_position work_position;
  physical_size work_size;
  int scale_factor = 1;
};

/// A window's state as the desktop reports it at one moment. Positions are on
/// the whole screen; the web view's position is within the window.
struct window_snapshot {
  std::string title;
  int scale_factor = 1;
  /// The content area, without the window manager's frame.
  physical_position inner_position;
  physical_size inner_size;
  /// With the frame.
  physical_position outer_position;
  physical_size outer_size;
  physical_position web_view_position;
  physical_size web_view_size;
  std::optional<monitor_info> monitor;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool closable = true;
  bool visible = false;
  bool enabled = true;
  bool always_on_top = false;
};

/// A script injected at document start, before the page's own scripts.
struct init_script {
  std::string source;
  bool main_frame_only = true;
};

struct window_options {
  std::string label;
  first_address address = app_page{};
  std::string title;
  /// The size of the content area when the window is not maximized.
  logical_size inner_size{800, 600};
  std::optional<logical_size> min_inner_size;
  bool maximized = false;
  bool visible = true;
  /// When on, the shell reports drags over the web view as window events.
  /// Either way the page's own drag-and-drop works as the engine does it.
  bool drag_drop = true;
  /// Added after the shell's channel script and page API scripts.
  std::vector<init_script> init_scripts;
};

enum class window_event_kind {
  focus_gained,
  focus_lost,
  close_requested,
  destroyed,
  drag_over,
  drag_leave,
  drop,
};

struct window_event {
  window_event_kind kind;
};

using window_event_handler = std::function<void(const window_event&)>;

/// A window and its one web view. Cheap to copy. Operations on a window that
/// has been destroyed do nothing.
class window {
 public:
  [[nodiscard]] const std::string& label() const;

  /// Makes the window visible; asks for neither focus nor stacking.
  void show() const;
  void hide() const;
  /// Closes the window as the user would; it is then destroyed.
  void close() const;
  void set_title(std::string title) const;
  void maximize() const;
  void unmaximize() const;
  void set_fullscreen(bool on) const;
  void set_size(logical_size inner) const;
  /// Centres the window on its monitor's work area.
  void center() const;
  void navigate(std::string url) const;

  // Frame and focus, as a page's window commands ask for them.
  /// Turns the window frame (title bar and borders) on or off.
  void set_decorations(bool on) const;
  /// Shows the window, raises it and gives it the input focus.
  void focus() const;
  /// Clears every kind of website data of the shell's web context (shared by
  /// all windows). `done`, when given, runs on the main thread afterwards.
  void clear_browsing_data(std::function<void(lumra::result<void>)> done = {}) const;

  /// Runs `action` with the native web view on the main thread (at once when
  /// called there).
  void run_with_web_view(std::function<void(WebKitWebView*)> action) const;
  /// Adds a handler; handlers run on the main thread for every later event.
  void on_event(window_event_handler handler) const;
  /// The web view's current address. From another thread this waits for the
  /// main thread's answer; nothing when the window or the loop is gone.
  [[nodiscard]] std::optional<std::string> current_url() const;

  /// Main thread only. Nothing once the window is destroyed.
  [[nodiscard]] std::optional<window_snapshot> snapshot() const;
  /// Maximizes the window, or unmaximizes it when it is maximized.
  void toggle_maximize() const;
  /// Opens the web view's developer tools, or closes them when they are open.
  void toggle_devtools() const;

 private:
  friend struct detail::handle_access;
  explicit window(std::shared_ptr<detail::window_state> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::window_state> state_;
};

/// The running application. Cheap to copy; usable from any thread except
/// where a member says otherwise.
class app {
 public:
  /// Main thread only. Refuses a label that an existing window has.
  [[nodiscard]] lumra::result<window> build_window(window_options options) const;
  [[nodiscard]] std::optional<window> get_window(std::string_view label) const;

  /// Queues `request` for the main thread; requests run in the order posted.
  /// False (and `request` dropped) once the loop has ended.
  bool post(std::function<void()> request) const;
  /// Ends the event loop with `code`. Nothing holds an exit back.
  void request_exit(int code) const;

  /// Registers one value per type for the whole run. A type that is already
  /// registered keeps its value; the call then returns false.
  template <class T>
  bool manage(T value) const {
    return emplace_state<T>(std::move(value));
  }
  /// As `manage`, for types that cannot be moved (a mutex inside, say).
  template <class T, class... Args>
  bool emplace_state(Args&&... args) const {
    return insert_state(std::type_index(typeid(T)), std::make_shared<T>(std::forward<Args>(args)...));
  }
  /// The registered value of type T, or null. It lives as long as the app.
  template <class T>
  [[nodiscard]] T* state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }

  [[nodiscard]] const shell_config& config() const;

 private:
  friend struct detail::handle_access;
  explicit app(std::shared_ptr<detail::app_core> core) : core_(std::move(core)) {}
  bool insert_state(std::type_index type, std::shared_ptr<void> value) const;
  [[nodiscard]] void* find_state(std::type_index type) const;
  std::shared_ptr<detail::app_core> core_;
};

using setup_fn = std::function<lumra::result<void>(app&)>;

/// Starts GTK and the shell's web context, runs `setup` once at the first turn
/// of the event loop, and runs the loop until the last window is destroyed
/// (0) or an exit is requested (its code). Returns 1 when the default main
/// context is owned by another thread. A failure to start GTK or of `setup`
/// is reported on standard error and aborts the process.
[[nodiscard]] int run(shell_config config, const std::string& invoke_key, setup_fn setup);

}  // namespace webshell
