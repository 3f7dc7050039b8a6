// The real binary: what the panel page sees, what the X server sees of the
// main window, the permission policy, and the exit when the user closes it.
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>

#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <config/app_context.hpp>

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

// The names the application's allowed table grants, from its own configuration.
std::vector<std::string> allowed_names() {
  static const config::AppContext context = config::build_app_context(config::stub_asset_table());
  std::vector<std::string> names;
  for (const auto& [name, grants] : context.gate.tables->allowed) names.push_back(name);
  return names;
}

TEST_F(e2e, the_panel_page_in_main_reaches_every_allowed_command) {
  auto names = allowed_names();
  ASSERT_EQ(names.size(), 112u);
  // Signing out here takes the page back to the start address and runs the
  // list again; last, so that every name has had its call by then.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return !n.starts_with("lumra_signin_forget"); });
  const std::string list = test_support::make_temp_dir("names") + "/names.json";
  test_support::write_file(list, json(names).dump());
  standin_.route("GET /app/thoughtloft", {{"file", pages + "/commands.html"}});
  standin_.route("GET /e2e/names.json", {{"file", list}});
  standin_.route("POST /__report", {{"status", 204}});
  test_support::background_process app({LUMRA_APP_BINARY}, locale_env("C.UTF-8"));
  // The first outcome reported for each name. Signing out here answers as
  // the page leaves, so its answer may not be reported; that the page was
  // loaded again shows that it got through.
  json outcomes = json::object();
  auto complete = [&] {
    if (outcomes.size() + 1 == names.size() && !outcomes.contains("lumra_signin_forget_here") &&
        standin_.requests_to("/app/thoughtloft").size() >= 2) {
      outcomes["lumra_signin_forget_here"] = {{"ok", "the page went back to the start address"}};
    }
    return outcomes.size() == names.size();
  };
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  while (!complete() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& report : report_bodies(standin_.requests_to("/__report"))) {
      const std::string name = report["name"];
      if (!outcomes.contains(name)) outcomes[name] = report["outcome"];
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(outcomes.size(), 112u) << "not every name was reported: " << outcomes.dump();
  for (const auto& name : names) {
    const json& got = outcomes[name];
    SCOPED_TRACE(name + ": " + got.dump());
    // Every call is answered, and none is refused by the gate.
    ASSERT_TRUE(got.is_object());
    if (got.contains("err")) {
      EXPECT_NE(got["err"], "Command " + name + " not allowed by ACL");
    }
    if (name.starts_with("plugin:tray|")) {
      EXPECT_EQ(got, json({{"err", "plugin tray not found"}}));
    } else if (name.starts_with("qelvi_")) {
      EXPECT_EQ(got, json({{"err", "Command " + name + " not found"}}));
    } else if (name.starts_with("plugin:")) {
      EXPECT_FALSE(got.contains("err") && got["err"].is_string() &&
                   got["err"].get<std::string>().starts_with("plugin "));
    }
  }
  EXPECT_EQ(outcomes["plugin:app|name"], json({{"ok", "Lumra-thoughtloft"}}));
  EXPECT_EQ(outcomes["plugin:app|version"], json({{"ok", "1.0.0"}}));
  EXPECT_EQ(outcomes["lumra_app_ready"], json({{"ok", nullptr}}));
  app.terminate();
  expect_clean_stderr(app.wait(20s).err);
}

TEST_F(e2e, only_the_platform_hosts_over_https_on_their_default_port_may_call) {
  // The same page on every host, over plain http and on another port too.
  test_support::platform_standin plain(80, false);
  test_support::platform_standin other_port(8443);
  struct hop {
    std::string address;
    bool allowed;
  };
  const std::string panel = "https://" + host;
  const hop hops[] = {
      {panel + "/app/thoughtloft", true},
      {"http://" + host + "/e2e/origins.html", false},
      {panel + ":8443/e2e/origins.html", false},
      {"https://lumra.test/e2e/origins.html", false},                      // the bare platform domain
      {"https://www.lumra.test/e2e/origins.html", true},                   // a sub-domain
      {"https://deep.sub.lumra.test/e2e/origins.html", true},              // of any depth
      {"https://api.lumra.test/e2e/origins.html", true},                   // the service host
      {"https://evillumra.test/e2e/origins.html", false},                  // a suffix without a dot
      {"https://app.lumr\u0430.test/e2e/origins.html", false},             // a Cyrillic letter
      {"https://lumra%2Etest/e2e/origins.html", false},                    // the bare domain, encoded
  };
  json addresses = json::array();
  for (const auto& h : hops) addresses.push_back(h.address);
  const std::string list = test_support::make_temp_dir("hops") + "/hops.json";
  test_support::write_file(list, addresses.dump());
  for (auto* server : {&standin_, &plain, &other_port}) {
    server->route("GET /app/thoughtloft", {{"file", pages + "/origins.html"}});
    server->route("GET /e2e/origins.html", {{"file", pages + "/origins.html"}});
    server->route("GET /e2e/hops.json", {{"file", list}});
    server->route("POST /__report", {{"status", 204}});
  }
  test_support::background_process app({LUMRA_APP_BINARY}, locale_env("C.UTF-8"));
  const std::size_t count = std::size(hops);
  auto seen = wait_for_reports(
      [&] {
        std::vector<json> all;
        for (auto* server : {&standin_, &plain, &other_port}) {
          for (auto& r : server->requests_to("/__report")) all.push_back(r);
        }
        return all;
      },
      count, 90s);
  ASSERT_EQ(seen.size(), count) << "not every page reported";
  std::sort(seen.begin(), seen.end(), [](const json& a, const json& b) { return a["hop"] < b["hop"]; });
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(hops[i].address + " as " + seen[i]["href"].dump());
    EXPECT_EQ(seen[i]["hop"], i);
    EXPECT_EQ(seen[i]["outcome"], hops[i].allowed ? json({{"ok", "1.0.0"}})
                                                  : json({{"err", "Command plugin:app|version not allowed by ACL"}}));
  }
  app.terminate();
  expect_clean_stderr(app.wait(20s).err);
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
  // Commands of the program and of the shell's families alike.
  const std::vector<std::string> refused = {"tts_available",      "lumra_app_ready",     "lumra_window_ctl",
                                            "plugin:event|listen", "plugin:window|title", "plugin:app|version",
                                            "qelvi_devtools",     "plugin:tray|new"};
  const std::string list = test_support::make_temp_dir("refused") + "/refused.json";
  test_support::write_file(list, json(refused).dump());
  standin_.route("GET /e2e/refused.json", {{"file", list}});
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
  ASSERT_EQ((*game)["refused"].size(), refused.size()) << (*game)["refused"].dump();
  for (const auto& name : refused) {
    EXPECT_EQ((*game)["refused"][name], err("Command " + name + " not allowed by ACL")) << name;
  }
  std::this_thread::sleep_for(500ms);
  // The same label opened nothing new.
  EXPECT_EQ(find(report_bodies(standin_.requests_to("/__report")), "as", "again"), nullptr);
  app.terminate();
  expect_clean_stderr(app.wait(20s).err);
}

}  // namespace
