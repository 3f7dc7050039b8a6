/*
 * Lets test code wait synchronously for results that GTK and WebKit deliver through the main loop.
 * `spin_until` turns the default main context by hand, and the load and script helpers sit on top
 * of it: they start or observe an operation, then spin until a callback has filled in their state.
 * The remaining code supplies a fixed configuration, icon and page, and a wrapper that runs a test
 * body inside a shell with its windows built.
 */
#include "probe.hpp"

#include <array>
#include <memory>
#include <optional>
#include <thread>

namespace probe {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  // Polls rather than blocks, so that a condition which only time makes true
  // ("quiet for a while") is seen without waiting for some other event.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so one that already holds succeeds even with a
  // timeout of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps only when no event was dispatched: pending work is handled at full speed and an idle
    // wait does not occupy a core.
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool wait_for_load(WebKitWebView* view, std::chrono::milliseconds timeout) {
  struct outcome {
    bool finished = false;
    bool failed = false;
  } state;
  gulong changed =
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<outcome*>(data)->finished = true;
                       }),
                       &state);
  gulong failed = g_signal_connect(
      view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) -> gboolean {
        static_cast<outcome*>(data)->failed = true;
        // FALSE lets WebKit go on with its own handling. It still emits the finished event after a
        // failure, which is why the wait below watches `finished` alone.
        return FALSE;
      }),
      &state);
  bool ok = spin_until([&] { return state.finished; }, timeout);
  // Both handlers hold a pointer to `state` on this stack frame, so they have to be gone before
  // the function returns, after a timeout too.
  g_signal_handler_disconnect(view, changed);
  g_signal_handler_disconnect(view, failed);
  return ok && !state.failed;
}

lumra::result<nlohmann::json> eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
  struct outcome {
    bool done = false;
    std::optional<std::string> json;
    std::string error;
  };
  // Shared with the callback, which may still arrive after a timeout has made this function
  // return.
  auto state = std::make_shared<outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap-allocated pointer passed as user data, so the callback's share is
        // released on every path out of it.
        std::unique_ptr<std::shared_ptr<outcome>> holder(static_cast<std::shared_ptr<outcome>*>(data));
        auto& out = **holder;
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out.error = error != nullptr ? error->message : "no value";
        } else {
          g_autofree gchar* text = jsc_value_to_json(value, 0);
          // A script that returns nothing has no JSON text; it is reported as null so that the
          // parse below still succeeds.
          out.json = text != nullptr ? std::string(text) : std::string("null");
        }
        out.done = true;
      },
      new std::shared_ptr<outcome>(state));
  if (!spin_until([&] { return state->done; }, timeout)) return lumra::fail("script timed out");
  if (!state->json) return lumra::fail(state->error);
  return nlohmann::json::parse(*state->json);
}

const std::uint8_t* test_icon_pixels() {
  // Built once and kept for the life of the program, since callers receive only a bare pointer
  // into it.
  static const auto pixels = [] {
    std::array<std::uint8_t, 32 * 32 * 4> p{};
    for (std::size_t y = 0; y < 32; ++y) {
      for (std::size_t x = 0; x < 32; ++x) {
        // Rows are stored one after another with four bytes per pixel: pixel (3, 5) starts at (5 *
        // 32 + 3) * 4 = 652 and holds {24, 40, 200, 128}. The largest product, 31 * 8 = 248, still
        // fits a byte.
        auto* px = &p[(y * 32 + x) * 4];
        px[0] = static_cast<std::uint8_t>(x * 8);
        px[1] = static_cast<std::uint8_t>(y * 8);
        px[2] = 200;
        px[3] = 128;
      }
    }
    return p;
  }();
  return pixels.data();
}

const char* const stub_page = "<!doctype html><html><head><title>stub</title></head><body></body></html>";

webshell::shell_config test_config() {
  webshell::shell_config config;
  config.product_name = "Webshell-test";
  config.version = "0.0.1";
  config.identifier = "test.webshell.probe";
  config.asset = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/index.html") return std::string(stub_page);
    return std::nullopt;
  };
  config.default_icon = {test_icon_pixels(), 32, 32};
  return config;
}

bool with_windows(webshell::shell_config config, const std::string& key, std::vector<webshell::window_options> windows,
                  const std::function<void(webshell::app&)>& body) {
  bool ran = false;
  int code = webshell::run(std::move(config), key, [&](webshell::app& a) -> lumra::result<void> {
    for (auto& options : windows) {
      auto built = a.build_window(std::move(options));
      // A window that cannot be built fails the setup step, and that aborts the process instead of
      // making this function return false.
      if (!built.ok()) return lumra::fail(built.error());
    }
    body(a);
    ran = true;
    a.request_exit(0);
    return {};
  });
  return ran && code == 0;
}

}  // namespace probe
