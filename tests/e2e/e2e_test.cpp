// The real binary: what the panel page sees, what the X server sees of the
// main window, the permission policy, and the exit when the user closes it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <lumra/settings.hpp>
#include <test_support.hpp>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using env_map = std::map<std::string, std::optional<std::string>>;

const std::string host(lumra::settings::panel_host);
const std::string panel_address = "https://" + host + "/app/thoughtloft?standalone=1&sv=1.0.0.17";
const std::string pages = LUMRA_E2E_PAGES;

// A locale the machine need not have: only the variables matter to the program.
env_map locale_env(std::optional<std::string> lc_all) {
  return {
      {"LC_ALL", std::move(lc_all)}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}, {"LANGUAGE", std::nullopt}};
}

std::vector<json> report_bodies(const std::vector<json>& requests) {
  std::vector<json> out;
  for (const auto& r : requests) {
    if (r.value("method", "") == "POST") out.push_back(json::parse(r.at("body").get<std::string>()));
  }
  return out;
}

template <class Fetch>
std::vector<json> wait_for_reports(Fetch fetch, std::size_t count, std::chrono::seconds timeout = 30s) {
  std::vector<json> reports;
  test_support::eventually(
      [&] {
        reports = report_bodies(fetch());
        return reports.size() >= count;
      },
      timeout, 50ms);
  return reports;
}

// The main window as a user's tools see it: found by its window class.
class x_client {
 public:
  x_client() : display_(XOpenDisplay(nullptr)) {}
  ~x_client() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  x_client(const x_client&) = delete;
  x_client& operator=(const x_client&) = delete;

  std::optional<Window> main_window(std::chrono::seconds timeout = 10s) {
    if (display_ == nullptr) return std::nullopt;
    std::optional<Window> found;
    test_support::eventually(
        [&] {
          found = find_viewable(std::string(lumra::settings::app_identifier));
          return found.has_value();
        },
        timeout, 50ms);
    return found;
  }

  // What a window manager sends when the user clicks the close button.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::optional<Window> find_viewable(const std::string& res_name) {
    Window root = DefaultRootWindow(display_);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint) == 0) continue;
      bool match = hint.res_name != nullptr && res_name == hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      XWindowAttributes attributes{};
      if (match && XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
};

std::string xprop(Window window) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  auto result = test_support::run_process({"xprop", "-id", id, "WM_CLASS", "_NET_WM_NAME", "WM_NORMAL_HINTS", "_NET_WM_STATE"},
                                          {{"LC_ALL", "C.UTF-8"}}, 10s);
  return result.out;
}

// Nothing the program reports as a failure, and no GLib criticals.
void expect_clean_stderr(const std::string& err) {
  for (const char* bad :
       {"CRITICAL", "Failed to setup app", "error while running", "invalid start address", "unable to create thread"}) {
    EXPECT_EQ(err.find(bad), std::string::npos) << "stderr holds \"" << bad << "\":\n" << err;
  }
}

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

TEST_F(e2e, a_start_address_in_capitals_or_with_spaces_opens_as_the_address_it_parses_to) {
  serve("panel.html");
  // Paths are case-sensitive: the capitals' own path is served as well.
  standin_.route("GET /APP/THOUGHTLOFT", {{"file", pages + "/panel.html"}});
  const std::string spellings[] = {test_support::ascii_upper(panel_address), "  " + panel_address + " "};
  std::size_t expected_reports = 0;
  for (const std::string& start : spellings) {
    SCOPED_TRACE(start);
    test_support::background_process app({LUMRA_APP_BINARY, start}, locale_env("C.UTF-8"));
    auto seen = reports(++expected_reports);
    ASSERT_EQ(seen.size(), expected_reports) << "the page never reported";
    const json& page = seen.back();
    // Not the stub page: the address as the URL parser reads it.
    EXPECT_EQ(page["href"], start.front() == ' ' ? panel_address
                                                 : "https://" + host + "/APP/THOUGHTLOFT?STANDALONE=1&SV=1.0.0.17");
    // The page is handed the argument's own text.
    EXPECT_EQ(page["panelUrl"], start);
    // Its host has the permission policy: granted, then no position found.
    EXPECT_EQ(page["geolocation"], "unavailable");
    app.terminate();
    expect_clean_stderr(app.wait(20s).err);
  }
}

}  // namespace

namespace {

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

namespace {

// The page features of the real binary: speech, the installer hand-over and
// extra windows, driven by scenario scripts of the panel page.
class e2e_features : public e2e {
 protected:
  void SetUp() override {
    bin_ = test_support::make_temp_dir("e2e-bin");
    log_ = bin_ + "/spd-say.log";
  }
  void serve_scenario(const std::string& name) {
    standin_.route("GET /app/thoughtloft", {{"file", pages + "/features.html"}});
    standin_.route("GET /e2e/features.js", {{"file", pages + "/features.js"}});
    standin_.route("GET /e2e/scenario.js", {{"file", pages + "/features/" + name + ".js"}});
    standin_.route("POST /__report", {{"status", 204}});
  }
  // A speech engine stand-in that appends its argument vector to a log.
  void install_engine() {
    test_support::write_file(bin_ + "/spd-say",
                             "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> " + log_ + "\n");
    ASSERT_EQ(chmod((bin_ + "/spd-say").c_str(), 0755), 0);
  }
  env_map app_env() {
    env_map env = locale_env("C.UTF-8");
    env["PATH"] = bin_ + ":/usr/bin:/bin";
    env["LUMRA_SHARED_SIGNIN"] = "0";
    return env;
  }
  static const json* find(const std::vector<json>& reports, const std::string& key, const json& value) {
    for (const auto& r : reports) {
      if (r.contains(key) && r[key] == value) return &r;
    }
    return nullptr;
  }

  std::string bin_;
  std::string log_;
};

json ok(json value = nullptr) { return {{"ok", std::move(value)}}; }
json err(const std::string& text) { return {{"err", text}}; }

TEST_F(e2e_features, speech_answers_trusted_pages_and_frames_through_the_engine) {
  serve_scenario("speech");
  install_engine();
  test_support::background_process app({LUMRA_APP_BINARY}, app_env());
  auto seen = reports(3);
  ASSERT_EQ(seen.size(), 3U) << "expected the page and its two frames to report";
  const json* page = find(seen, "speak", ok());
  ASSERT_NE(page, nullptr) << json(seen).dump();
  EXPECT_EQ((*page)["pong"], true);
  EXPECT_EQ((*page)["available"], ok(true));
  EXPECT_EQ((*page)["stop"], ok());
  EXPECT_EQ((*page)["empty"], err("invalid args `text` for command `tts_speak`: command tts_speak missing required key text"));
  // A trusted child frame gets its pong in the child; another origin gets none.
  const json* own_frame = find(seen, "frame", host);
  const json* foreign_frame = find(seen, "frame", "foreign.test");
  ASSERT_TRUE(own_frame && foreign_frame) << json(seen).dump();
  EXPECT_EQ((*own_frame)["pong"], true);
  EXPECT_EQ((*foreign_frame)["pong"], false);

  // The text that begins with "-" arrives after "--", as text.
  const std::string calls = test_support::read_file(log_);
  EXPECT_EQ(calls,
            "[-C]\n[-r][50][-l][fa][--][-r 100 salaam]\n[-C]\n[-C]\n[-r][0][-l][en][--][direct]\n[-C]\n");
  app.terminate();
  expect_clean_stderr(app.wait(20s).err);
}

TEST_F(e2e_features, without_an_engine_there_is_no_pong_and_no_speech) {
  serve_scenario("speech");
  test_support::background_process app({LUMRA_APP_BINARY}, app_env());
  auto seen = reports(3);
  const json* page = find(seen, "available", ok(false));
  ASSERT_NE(page, nullptr) << json(seen).dump();
  EXPECT_EQ((*page)["pong"], false);
  EXPECT_EQ((*page)["speak"], err("no tts backend"));
  EXPECT_EQ((*page)["stop"], ok());
  const json* own_frame = find(seen, "frame", host);
  ASSERT_NE(own_frame, nullptr);
  EXPECT_EQ((*own_frame)["pong"], false);
  EXPECT_FALSE(std::filesystem::exists(log_));
  app.terminate();
  expect_clean_stderr(app.wait(20s).err);
}

TEST_F(e2e_features, an_installer_handed_over_in_pieces_runs_and_the_program_exits_0) {
  serve_scenario("installer");
  const std::string ran = bin_ + "/installer-ran";
  const std::string script = "#!/bin/sh\necho ran > " + ran + "\n";
  std::string query;
  for (const char c : script) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
    query += buf;
  }
  test_support::background_process app({LUMRA_APP_BINARY, panel_address + "&script=" + query}, app_env());
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1U);
  const auto reported = std::chrono::steady_clock::now();
  const json& page = seen[0];
  const std::string dir = std::string(std::getenv("TMPDIR")) + "/lumra-update";
  EXPECT_EQ(page["badName"], err("bad installer name"));
  EXPECT_EQ(page["badKind"], err("unsupported installer kind"));
  EXPECT_EQ(page["noDownload"], err("no download in progress"));
  EXPECT_EQ(page["begin"], ok(dir + "/LumraSetup.AppImage"));
  EXPECT_EQ(page["early"], err("size mismatch"));
  EXPECT_EQ(page["badBase64"], err("bad base64"));
  ASSERT_EQ(page["chunks"].size(), 3U) << page.dump();
  EXPECT_EQ(page["chunks"].back(), ok(script.size()));
  EXPECT_EQ(page["install"], ok(dir + "/LumraSetup.AppImage"));
  // Every piece's progress reached the page.
  ASSERT_EQ(page["progress"].size(), 3U) << page.dump();
  EXPECT_EQ(page["progress"][2], (json{{"received", script.size()}, {"total", script.size()}, {"percent", 100}}));
  EXPECT_EQ(page["progress"][0]["total"], script.size());

  auto result = app.wait(20s);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_GE(ended - reported, 500ms);  // the report itself comes after the install's reply
  EXPECT_LT(ended - reported, 5s);
  EXPECT_TRUE(std::filesystem::exists(ran));
  expect_clean_stderr(result.err);
}

TEST_F(e2e_features, extra_windows_by_label_with_their_own_globals_and_rights) {
  serve_scenario("windows");
  test_support::background_process app({LUMRA_APP_BINARY}, app_env());
  auto seen = reports(3);
  const json* main_page = find(seen, "battle", ok());
  const json* battle = find(seen, "as", "battle");
  const json* game = find(seen, "as", "game");
  ASSERT_TRUE(main_page && battle && game) << json(seen).dump();
  EXPECT_EQ((*main_page)["game"], ok());
  EXPECT_EQ((*main_page)["again"], ok());
  EXPECT_EQ((*main_page)["foreign"], err("lumra_open_window: foreign host refused"));
  EXPECT_EQ((*main_page)["bad"], err("lumra_open_window: bad address"));
  // Both extra windows carry the panel address and no boot language.
  for (const json* w : {battle, game}) {
    EXPECT_EQ((*w)["globals"]["panelUrl"], panel_address);
    EXPECT_EQ((*w)["globals"]["hasBootLang"], false);
    EXPECT_EQ((*w)["globals"]["bridge"], true);
  }
  // A battle window may call commands; the default label's window may not.
  EXPECT_EQ((*battle)["available"], ok(false));
  EXPECT_EQ((*battle)["ctl"], ok());
  EXPECT_EQ((*game)["available"], err("Command tts_available not allowed by ACL"));
  EXPECT_EQ((*game)["ctl"], err("Command lumra_window_ctl not allowed by ACL"));
  std::this_thread::sleep_for(500ms);
  // The same label opened nothing new.
  EXPECT_EQ(find(report_bodies(standin_.requests_to("/__report")), "as", "again"), nullptr);
  app.terminate();
  expect_clean_stderr(app.wait(20s).err);
}

}  // namespace
