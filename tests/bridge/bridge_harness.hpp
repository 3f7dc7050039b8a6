// A real WebKitGTK window carrying the page bridge, and the stand-in pages it loads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace bridge_test {

/// The bridge file exactly as it is in the repository.
std::string read_bridge_file();
/// https:// + host.
std::string https_origin(std::string_view host);
/// The panel address of this build.
std::string panel_address();
/// The main window's initialisation script as the shell builds it: the head with both globals, then the bridge.
std::string init_script(const std::string& start, const std::string& boot_language);

/// Serves the test pages: the bridge test page at the panel path, the launcher
/// entry paths and /api/x, the harness script, and the child-frame page.
void serve_pages(test_support::platform_standin& standin);

/// Injected ahead of the bridge: session storage refuses access, as it does
/// where the browser denies a document storage.
extern const char* const refuse_session_storage_script;

struct view_options {
  std::vector<std::string> user_scripts;  // each injected into the top frame at document start, in order
};

/// One GTK window with one web view, on the default main context.
class page_view {
 public:
  explicit page_view(view_options options);
  ~page_view();
  page_view(const page_view&) = delete;
  page_view& operator=(const page_view&) = delete;

  /// Loads `uri`, waits until loading has been quiet for a while (so that a
  /// redirect by the page has happened) and gives the address shown then.
  std::string navigate(const std::string& uri);
  /// Runs `body` as the body of an async function in the page's main world;
  /// gives its awaited result as JSON (null for undefined).
  nlohmann::json run(const std::string& body);
  std::string uri() const;

  // Fed by the view's signals.
  void on_load_event(bool finished);
  void on_load_failed(const std::string& uri, const std::string& error);

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int finished_loads_ = 0;
  std::chrono::steady_clock::time_point last_load_event_;
};

}  // namespace bridge_test
