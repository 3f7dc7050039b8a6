/*
 * Drives a real web view for the bridge tests. A page_view feeds the view's load signals into a
 * counter and a timestamp; navigate() watches both to decide when a page has come to rest, and
 * run() then evaluates script in the page shown. The routes from serve_pages() have to be in place
 * before a view loads them.
 */
#include "bridge_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "probe.hpp"
#include "shell/init_script.hpp"
#include "shell/start.hpp"

namespace bridge_test {
namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // GLib's C code calls this, and an exception must not unwind through its frames, so it ends
  // here.
  try {
    static_cast<page_view*>(data)->on_load_event(event == WEBKIT_LOAD_FINISHED);
  } catch (...) {
  }
}

gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  try {
    static_cast<page_view*>(data)->on_load_failed(uri != nullptr ? uri : "", error != nullptr ? error->message : "");
  } catch (...) {
  }
  // FALSE lets WebKit's own handling of the failed load go on.
  return FALSE;
}

void ensure_gtk() {
  // Tried once per process; later calls reuse the outcome, so without a display each page_view
  // constructor throws.
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  if (!ready) throw std::runtime_error("no display for GTK");
}

}  // namespace

const char* const refuse_session_storage_script = R"js(
Object.defineProperty(window, "sessionStorage", {
  configurable: true,
  get() { throw new DOMException("The operation is insecure.", "SecurityError"); },
});
)js";

std::string read_bridge_file() { return test_support::read_file(LUMRA_BRIDGE_SCRIPT_FILE); }

std::string https_origin(std::string_view host) { return "https://" + std::string(host); }

std::string panel_address() { return std::string(shell::PANEL_ADDRESS); }

std::string init_script(const std::string& start, const std::string& boot_language) {
  return shell::build_init_script(start, boot_language);
}

void serve_pages(test_support::platform_standin& standin) {
  const std::string pages = LUMRA_BRIDGE_TEST_PAGES;
  const nlohmann::json page = {{"file", pages + "/page.html"}};
  // One page answers on all these paths, so only the address differs between them.
  for (const char* path : {"/app/thoughtloft", "/", "/index.html", "/home", "/api/x"}) {
    standin.route(std::string("GET ") + path, page);
  }
  standin.route("GET /harness.js", {{"file", pages + "/harness.js"}});
  standin.route("GET /frame.html", {{"file", pages + "/frame.html"}});
  // A child frame at the launcher root, where a guard that ran would move it.
  standin.route("GET /?frame=1", {{"file", pages + "/frame.html"}});
}

page_view::page_view(view_options options) : last_load_event_(clock::now()) {
  ensure_gtk();
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  for (const auto& source : options.user_scripts) {
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  }
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The handlers keep `this` as a raw pointer, so the object must stay at its address until the
  // destructor disconnects them.
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(load_failed_cb), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

page_view::~page_view() {
  // Disconnected while the view still exists, so that no load signal raised during teardown
  // reaches this object.
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  // The predicate is never true, so this spins out its 50 ms and gives queued teardown work time
  // to run.
  probe::spin_until([] { return false; }, 50ms);
}

// Every load stage restarts the quiet period, but only a finished load is counted.
void page_view::on_load_event(bool finished) {
  last_load_event_ = clock::now();
  if (finished) ++finished_loads_;
}

void page_view::on_load_failed(const std::string& uri, const std::string& error) {
  last_load_event_ = clock::now();
  // A load replaced by the page's own navigation fails as cancelled; that is expected.
  if (error.find("cancel") == std::string::npos) ADD_FAILURE() << "load of " << uri << " failed: " << error;
}

std::string page_view::navigate(const std::string& uri) {
  // Taken before the request, so a load that finished earlier cannot satisfy the wait.
  const int before = finished_loads_;
  webkit_web_view_load_uri(view_, uri.c_str());
  const bool settled = probe::spin_until(
      [&] {
        // A redirect by the page starts another load after the first has finished. If the first
        // finishes at 0 ms and the redirect's last event comes at 300 ms, the quiet period
        // restarts there and the wait ends at 700 ms at the earliest.
        return finished_loads_ > before && webkit_web_view_is_loading(view_) == FALSE &&
               clock::now() - last_load_event_ >= 400ms;
      },
      20s);
  if (!settled) ADD_FAILURE() << "loading " << uri << " did not settle";
  return this->uri();
}

nlohmann::json page_view::run(const std::string& body) {
  auto result = probe::eval(view_, body);
  if (!result.ok()) {
    ADD_FAILURE() << "page script failed: " << result.error() << "\n" << body;
    // The test is marked failed but goes on, so callers must cope with a null they did not expect.
    return nullptr;
  }
  return result.value();
}

std::string page_view::uri() const {
  const gchar* now = webkit_web_view_get_uri(view_);
  return now != nullptr ? now : "";
}

}  // namespace bridge_test
