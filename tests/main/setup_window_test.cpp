// The setup step inside a real shell loop, with the application's own
// configuration: the main window's web-view hooks, its first page, and the
// camera/microphone policy in a real web view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <config/app_context.hpp>
#include <lumra/settings.hpp>
#include <probe.hpp>
#include <test_support.hpp>
#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "shell/setup.hpp"
#include "shell/start.hpp"
#include "shell/update_slot.hpp"

namespace {

using nlohmann::json;

const std::string panel(shell::PANEL_ADDRESS);

const config::AppContext& app_context() {
  static const config::AppContext context = config::build_app_context(config::stub_asset_table());
  return context;
}

using main_window_check = std::function<void(webshell::app&, WebKitWebView*)>;

// Runs the setup step for `start_address` with shared sign-in off, waits for
// the main window's first page and hands its web view to `check`.
void with_main_window(const std::string& start_address, const main_window_check& check) {
  setenv("LUMRA_SHARED_SIGNIN", "0", 1);
  bool ran = false;
  int code = webshell::run(config::to_shell_config(app_context()), webshell::make_invoke_key(),
                           [&](webshell::app& a) -> lumra::result<void> {
                             auto done = shell::setup_app(a, std::string(shell::english_name), start_address);
                             if (!done.ok()) return done;
                             auto main_window = a.get_window(shell::main_window_label);
                             if (!main_window) return lumra::fail("no main window");
                             main_window->run_with_web_view([&](WebKitWebView* view) {
                               ASSERT_TRUE(probe::wait_for_load(view)) << "the main window's page did not load";
                               check(a, view);
                               ran = true;
                             });
                             a.request_exit(0);
                             return {};
                           });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ran);
}

bool permission_handler_connected(WebKitWebView* view) {
  return g_signal_has_handler_pending(view, g_signal_lookup("permission-request", WEBKIT_TYPE_WEB_VIEW), 0, TRUE) !=
         FALSE;
}

class setup_window : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = test_support::make_temp_dir("setup-pages");
    test_support::write_file(dir + "/page.html", "<!doctype html><title>panel stand-in</title><p>panel</p>");
    standin_.route("GET /app/thoughtloft", {{"file", dir + "/page.html"}});
    standin_.route("GET /media.html", {{"file", dir + "/page.html"}});
  }

  test_support::platform_standin standin_;
};

TEST_F(setup_window, registers_the_update_slot_and_hooks_the_main_web_view) {
  with_main_window(panel, [](webshell::app& a, WebKitWebView* view) {
    auto* slot = a.state<shell::update_slot>();
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->download);
    EXPECT_STREQ(webkit_web_view_get_uri(view), panel.c_str());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)))), "Thought Loft");
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    EXPECT_TRUE(webkit_settings_get_enable_webrtc(settings));
    EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
    EXPECT_TRUE(permission_handler_connected(view));
  });
}

TEST_F(setup_window, a_start_address_with_surrounding_spaces_opens_the_panel_with_its_permission_policy) {
  // Accepted as a start address (the parser strips the spaces), kept as given.
  const std::string spaced = " " + panel + " ";
  ASSERT_EQ(shell::choose_start_address({"prog", spaced}), spaced);
  with_main_window(spaced, [&](webshell::app&, WebKitWebView* view) {
    EXPECT_STREQ(webkit_web_view_get_uri(view), panel.c_str());
    auto page = probe::eval(view, "return {title: document.title, panelUrl: window.__LU_PANEL_URL};");
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page.value()["title"], "panel stand-in");
    EXPECT_EQ(page.value()["panelUrl"], spaced);
    EXPECT_TRUE(permission_handler_connected(view));
  });
}

struct media_case {
  const char* name;
  std::string address;
  bool allowed;
};

TEST_F(setup_window, camera_and_microphone_are_allowed_on_the_start_host_only) {
  const std::string host(lumra::settings::panel_host);
  const std::vector<media_case> cases = {
      {"the panel page", panel, true},
      {"another page of the start host", "https://" + host + "/media.html", true},
      {"another host", "https://foreign.test/media.html", false},
      {"a sibling host of the platform", "https://www." + std::string(lumra::settings::platform_domain) + "/media.html",
       false},
      {"the shell's own page", "lumra-app://localhost/index.html", false},
  };
  with_main_window(panel, [&](webshell::app&, WebKitWebView* view) {
    // Stand-in cameras and microphones, so that WebKit asks for permission.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    for (const auto& c : cases) {
      webkit_web_view_load_uri(view, c.address.c_str());
      ASSERT_TRUE(probe::wait_for_load(view)) << c.name;
      auto outcome = probe::eval(view, R"(
        try {
          const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
          stream.getTracks().forEach((t) => t.stop());
          return "stream";
        } catch (e) {
          return e.name;
        })");
      ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
      if (c.allowed) {
        EXPECT_EQ(outcome.value(), "stream") << c.name;
      } else {
        EXPECT_EQ(outcome.value(), "NotAllowedError") << c.name;
      }
    }
  });
}

}  // namespace
