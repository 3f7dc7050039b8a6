// The real binary: what the panel page sees, what the X server sees of the
// main window, the permission policy, and the exit when the user closes it.
#include <cctype>
#include <filesystem>

#include "e2e_support.hpp"

namespace {

using namespace e2e_support;
using nlohmann::json;
using namespace std::chrono_literals;

class e2e : public ::testing::Test {
 protected:
  void serve(const std::string& page) {
    standin_.route("GET /app/thoughtloft", {{"file", pages + "/" + page}});
    standin_.route("GET /e2e/report.js", {{"file", pages + "/report.js"}});
    standin_.route("POST /__report", {{"status", 204}});
  }
  std::vector<json> reports(std::size_t count) {
    return wait_for_reports([this] { return standin_.requests_to("/__report"); }, count);
  }

  test_support::platform_standin standin_;
};

TEST_F(e2e, the_main_window_opens_the_panel_with_its_globals_attributes_and_policy) {
  serve("panel.html");
  test_support::background_process app({LUMRA_APP_BINARY}, locale_env("C.UTF-8"));
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1u) << "the panel page never reported";
  const json& page = seen[0];
  EXPECT_EQ(page["href"], panel_address);
  EXPECT_EQ(page["panelUrl"], panel_address);
  EXPECT_EQ(page["hasBootLang"], true);
  EXPECT_EQ(page["bootLang"], "");  // C.UTF-8 has no two-letter language
  EXPECT_EQ(page["desktop"], true);
  EXPECT_EQ(page["bridge"], true);
  EXPECT_EQ(page["scopeGuard"], true);
  EXPECT_EQ(page["ipcOs"], "linux");
  EXPECT_EQ(page["ipcKeyLength"], 20);
  EXPECT_EQ(page["pageApi"], "object");
  EXPECT_EQ(page["title"], "panel stand-in");
  EXPECT_EQ(page["width"], 1280);
  EXPECT_EQ(page["height"], 800);
  // Allowed on the panel host: with no location provider the request is
  // granted and then finds no position, which differs from a refusal.
  EXPECT_EQ(page["geolocation"], "unavailable");
  EXPECT_EQ(page["notification"], "denied");
  // Without capture devices WebKit fails the call before asking for permission.
  EXPECT_NE(page["media"], "NotAllowedError");

  x_client x;
  auto window = x.main_window();
  ASSERT_TRUE(window) << "no main window on the display";
  const std::string props = xprop(*window);
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Thought Loft\""), std::string::npos) << props;
  // Both halves of the class name the desktop entry (GTK capitalises the class).
  std::string id(lumra::settings::app_identifier), id_class = id;
  id_class[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id_class[0])));
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"" + id + "\", \"" + id_class + "\""), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 480 by 360"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << props;

  std::filesystem::create_directories(LUMRA_E2E_ARTIFACTS);
  std::this_thread::sleep_for(300ms);  // let the page paint
  auto shot = test_support::run_process(
      {"import", "-window", "root", std::string(LUMRA_E2E_ARTIFACTS) + "/main-window.png"}, {}, 20s);
  EXPECT_EQ(shot.status, 0) << shot.err;

  x.request_close(*window);
  auto result = app.wait(20s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  expect_clean_stderr(result.err);
}

TEST_F(e2e, a_persian_locale_names_the_window_and_sets_the_boot_language) {
  serve("panel.html");
  test_support::background_process app({LUMRA_APP_BINARY}, locale_env("fa_IR.UTF-8"));
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1u) << "the panel page never reported";
  EXPECT_EQ(seen[0]["bootLang"], "fa");

  x_client x;
  auto window = x.main_window();
  ASSERT_TRUE(window) << "no main window on the display";
  const std::string props = xprop(*window);
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"کوشکِ اندیشه\""), std::string::npos) << props;

  x.request_close(*window);
  auto result = app.wait(20s);
  EXPECT_EQ(result.status, 0);
  expect_clean_stderr(result.err);
}

TEST_F(e2e, a_refused_argument_opens_the_panel_address_and_another_host_gets_no_permissions) {
  serve("hop.html");
  // Plain http on the panel host is refused as a start address.
  test_support::background_process app({LUMRA_APP_BINARY, "http://" + host + "/app/thoughtloft?x=1"},
                                       locale_env("C.UTF-8"));
  auto seen = reports(2);
  ASSERT_EQ(seen.size(), 2u) << "expected a report from each host";
  EXPECT_EQ(seen[0]["href"], panel_address);
  EXPECT_EQ(seen[0]["geolocation"], "unavailable");
  EXPECT_EQ(seen[1]["host"], "foreign.test");
  EXPECT_EQ(seen[1]["panelUrl"], panel_address);
  EXPECT_EQ(seen[1]["geolocation"], "denied");
  EXPECT_EQ(seen[1]["notification"], "denied");
  app.terminate();
  auto result = app.wait(20s);
  expect_clean_stderr(result.err);
}

TEST_F(e2e, an_argument_on_the_panel_host_with_port_and_path_is_opened_as_given) {
  // A second stand-in on another port of the panel host.
  test_support::platform_standin other_port(8443);
  other_port.route("GET /app/thoughtloft/deeper", {{"file", pages + "/panel.html"}});
  other_port.route("GET /e2e/report.js", {{"file", pages + "/report.js"}});
  other_port.route("POST /__report", {{"status", 204}});
  const std::string start = "https://" + host + ":8443/app/thoughtloft/deeper?standalone=1#here";
  test_support::background_process app({LUMRA_APP_BINARY, start}, locale_env("C.UTF-8"));
  auto seen = wait_for_reports([&] { return other_port.requests_to("/__report"); }, 1);
  ASSERT_EQ(seen.size(), 1u) << "the page on port 8443 never reported";
  EXPECT_EQ(seen[0]["href"], start);
  EXPECT_EQ(seen[0]["panelUrl"], start);
  // The port is not compared: the panel host keeps its permissions.
  EXPECT_EQ(seen[0]["geolocation"], "unavailable");
  app.terminate();
  auto result = app.wait(20s);
  expect_clean_stderr(result.err);
}

}  // namespace

namespace {

using namespace e2e_support;

// The sign-in modes come first: they need no display and open no window.
TEST(e2e_modes, a_sign_in_mode_runs_before_the_shell_starts) {
  auto result = test_support::run_process({LUMRA_APP_BINARY, "--lumra-signin-state"},
                                          {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, 30s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("shared sign-in: signed out"), std::string::npos) << result.out;
  expect_clean_stderr(result.err);
}

}  // namespace
