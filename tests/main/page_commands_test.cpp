// The page commands in a real shell loop with real windows under Xvfb and a
// window manager, called through the program's dispatcher as the gate hands
// them over; what a window shows is read back through the window family's
// queries from a page; speech and installers are real child processes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>

#include <config/app_context.hpp>
#include <env_guard.hpp>
#include <probe.hpp>
#include <test_support.hpp>
#include <webshell/app.hpp>
#include <webshell/events.hpp>
#include <webshell/invoke_key.hpp>

#include "shell/dispatch.hpp"
#include "shell/installer.hpp"
#include "shell/setup.hpp"
#include "shell/speech.hpp"
#include "shell/start.hpp"
#include "shell/window_commands.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string panel(shell::PANEL_ADDRESS);
const std::string host(lumra::settings::panel_host);

const config::AppContext& app_context() {
  static const config::AppContext context = config::build_app_context(config::stub_asset_table());
  return context;
}

struct answer {
  bool ok = false;
  json value;
};

// One page call as the gate hands it to the dispatcher; waits for its reply
// while the loop runs.
answer call(webshell::app& shell, const webshell::window& caller, std::string name, json args = json::object()) {
  struct box {
    std::mutex lock;
    std::optional<webshell::command_reply> reply;
  };
  auto got = std::make_shared<box>();
  webshell::command_request request{std::move(name), std::move(args), caller, shell,
                                    webshell::reply_channel([got](webshell::command_reply r) {
                                      std::lock_guard hold(got->lock);
                                      got->reply = std::move(r);
                                    })};
  EXPECT_TRUE(shell::dispatch_command(request)) << request.name;
  const bool replied = probe::spin_until([&] {
    std::lock_guard hold(got->lock);
    return got->reply.has_value();
  });
  EXPECT_TRUE(replied) << "no reply";
  std::lock_guard hold(got->lock);
  if (!got->reply) return {};
  return {got->reply->is_ok(), got->reply->value};
}

answer ok(json value = nullptr) { return {true, std::move(value)}; }
answer refused(const std::string& text) { return {false, text}; }

bool operator==(const answer& a, const answer& b) { return a.ok == b.ok && a.value == b.value; }
void PrintTo(const answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.value.dump(); }

WebKitWebView* view_of(const webshell::window& w) {
  WebKitWebView* out = nullptr;
  w.run_with_web_view([&](WebKitWebView* view) { out = view; });
  return out;
}

// A window family query as a page sees it: sent from `asker`'s page about
// the window labelled `label`, or about the asker's own window when empty.
// Null when the page's call failed, so that a wait keeps waiting.
json queried(const webshell::window& asker, const std::vector<std::string>& names, const std::string& label = "") {
  const json args = label.empty() ? json::object() : json{{"label", label}};
  auto got = probe::eval(view_of(asker), "const args = " + args.dump() + ";\n" + "return Promise.all(" +
                                             json(names).dump() +
                                             ".map((n) => window.__LUMRA_SHELL__.core.invoke(\"plugin:window|\" + n, "
                                             "args).then((ok) => ({ok}), (err) => ({err: String(err)}))));");
  if (!got.ok()) return {{"err", got.error()}};
  return *got;
}

json queried(const webshell::window& asker, const std::string& name, const std::string& label = "") {
  const json got = queried(asker, std::vector<std::string>{name}, label);
  return got.is_array() && got[0].contains("ok") ? got[0]["ok"] : json(nullptr);
}

// What a page sees of a window; sizes are logical pixels, as the commands take them.
struct window_look {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool operator==(const window_look&) const = default;
};
void PrintTo(const window_look& l, std::ostream* os) {
  *os << l.width << "x" << l.height << (l.maximized ? " maximized" : "") << (l.fullscreen ? " fullscreen" : "")
      << (l.decorated ? " decorated" : " frameless");
}

// The inner size comes in physical pixels: it is logical size times the scale factor.
std::optional<window_look> look(const webshell::window& asker, const std::string& label = "") {
  const json got =
      queried(asker, {"inner_size", "scale_factor", "is_maximized", "is_fullscreen", "is_decorated"}, label);
  if (!got.is_array()) return std::nullopt;
  for (const json& one : got) {
    if (!one.contains("ok")) return std::nullopt;
  }
  const int scale = got[1]["ok"].get<int>();
  if (scale < 1) return std::nullopt;
  const int width = got[0]["ok"]["width"].get<int>();
  const int height = got[0]["ok"]["height"].get<int>();
  window_look l{width / scale, height / scale, got[2]["ok"].get<bool>(), got[3]["ok"].get<bool>(),
                got[4]["ok"].get<bool>()};
  // A size that is no whole number of logical pixels matches no wanted look.
  if (width % scale != 0 || height % scale != 0) l.width = -1;
  return l;
}

std::string shown(const std::optional<window_look>& l) {
  return l ? ::testing::PrintToString(*l) : std::string("no answer");
}

bool becomes(const webshell::window& asker, const window_look& wanted, const std::string& label = "",
             std::chrono::milliseconds timeout = 5s) {
  return probe::spin_until([&] { return look(asker, label) == wanted; }, timeout);
}

bool reaches(const webshell::window& asker, bool window_look::*flag, const std::string& label = "") {
  return probe::spin_until([&] {
    auto l = look(asker, label);
    return l && (*l).*flag;
  });
}

class page_commands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LUMRA_SHARED_SIGNIN", "0", 1);
    pages_ = test_support::make_temp_dir("pages");
    test_support::write_file(pages_ + "/page.html", "<!doctype html><title>panel stand-in</title><p>panel</p>");
    standin_.route("GET /app/thoughtloft", {{"file", pages_ + "/page.html"}});
    standin_.route("GET /other", {{"file", pages_ + "/page.html"}});
  }

  // An EWMH window manager, so that maximised and full-screen states are real.
  void start_window_manager() {
    wm_ = std::make_unique<test_support::background_process>(std::vector<std::string>{"openbox", "--sm-disable"});
    for (int i = 0; i < 200; ++i) {
      auto root = test_support::run_process({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, 5s);
      if (root.out.find("window id") != std::string::npos) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "the window manager did not start";
  }

  // Runs the setup step, waits for the main window's page and hands it to `body`.
  int with_shell(const std::function<void(webshell::app&, webshell::window)>& body) {
    webshell::shell_config config = config::to_shell_config(app_context());
    config.dispatcher = shell::dispatch_command;
    return webshell::run(std::move(config), webshell::make_invoke_key(), [&](webshell::app& a) -> lumra::result<void> {
      auto done = shell::setup_app(a, std::string(shell::english_name), panel, signin_app::pending_start(panel));
      if (!done.ok()) return done;
      auto main_window = a.get_window(shell::main_window_label);
      if (!main_window) return lumra::fail("no main window");
      EXPECT_TRUE(probe::wait_for_load(view_of(*main_window)));
      body(a, *main_window);
      if (!exit_left_to_test_) a.request_exit(0);
      return {};
    });
  }

  std::string pages_;
  test_support::platform_standin standin_;
  std::unique_ptr<test_support::background_process> wm_;
  bool exit_left_to_test_ = false;
};

TEST_F(page_commands, window_ctl_changes_the_calling_window_in_order) {
  start_window_manager();
  with_shell([](webshell::app& a, webshell::window main) {
    // The main window keeps its minimum size of 480 x 360.
    ASSERT_TRUE(reaches(main, &window_look::maximized)) << shown(look(main));
    EXPECT_EQ(call(a, main, "lumra_window_ctl", {{"op", "size"}, {"width", 100}, {"height", 100}}), ok());
    EXPECT_TRUE(becomes(main, {480, 360, false, false, true})) << shown(look(main));

    // An extra window has no minimum: the command's own bounds apply.
    ASSERT_EQ(call(a, main, "lumra_open_window", {{"url", panel}, {"label", "lumra-battle-ctl"}}), ok());
    const webshell::window w = *a.get_window("lumra-battle-ctl");
    ASSERT_TRUE(probe::wait_for_load(view_of(w)));
    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "maximize"}}), ok());
    EXPECT_TRUE(reaches(w, &window_look::maximized)) << shown(look(w));
    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "fullscreen"}}), ok());
    EXPECT_TRUE(reaches(w, &window_look::fullscreen)) << shown(look(w));
    // "size" leaves full screen and the maximised state, then clamps.
    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "size"}, {"width", 100}, {"height", 100}}), ok());
    EXPECT_TRUE(becomes(w, {320, 240, false, false, true})) << shown(look(w));
    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "size"}, {"width", 700.4}, {"height", 500}}), ok());
    EXPECT_TRUE(becomes(w, {700, 500, false, false, true})) << shown(look(w));

    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "frameless"}}), ok());
    EXPECT_TRUE(becomes(w, {700, 500, false, false, false})) << shown(look(w));
    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "framed"}}), ok());
    EXPECT_TRUE(becomes(w, {700, 500, false, false, true})) << shown(look(w));
    EXPECT_EQ(call(a, w, "lumra_window_ctl", {{"op", "front"}}), ok());
    EXPECT_TRUE(probe::spin_until([&] { return queried(w, "is_focused") == true; })) << "not focused";

    for (const char* op : {"Size", "minimize", "hide", ""}) {
      EXPECT_EQ(call(a, main, "lumra_window_ctl", {{"op", op}}), refused(std::string(shell::unknown_window_op))) << op;
    }
    // An ill-typed width fails even an op that does not use it; the window stays.
    EXPECT_EQ(call(a, main, "lumra_window_ctl", {{"op", "close"}, {"width", "wide"}}),
              refused("invalid args `width` for command `lumra_window_ctl`: invalid type: string \"wide\", expected a number"));
    EXPECT_EQ(call(a, main, "lumra_window_ctl", json::object()),
              refused("invalid args `op` for command `lumra_window_ctl`: command lumra_window_ctl missing required key op"));
    probe::spin_until([] { return false; }, 200ms);
    EXPECT_TRUE(a.get_window("main").has_value());
  });
}

TEST_F(page_commands, open_window_builds_extra_windows_by_label_with_their_own_init_script) {
  with_shell([](webshell::app& a, webshell::window main) {
    const std::string other = "https://" + host + "/other?x=1";
    EXPECT_EQ(call(a, main, "lumra_open_window", {{"url", other}, {"width", 300}, {"height", 200}}), ok());
    auto game = a.get_window("lumra-game");
    ASSERT_TRUE(game.has_value());
    WebKitWebView* view = view_of(*game);
    ASSERT_TRUE(probe::wait_for_load(view));
    EXPECT_EQ(webkit_web_view_get_uri(view), other);
    // The game window's own page may not ask, so the main window's page asks about it.
    EXPECT_EQ(queried(main, "title", "lumra-game"), "\xD9\x84\xD9\x88\xD9\x85\xD8\xB1\xD8\xA7");
    EXPECT_TRUE(becomes(main, {480, 360, false, false, true}, "lumra-game")) << shown(look(main, "lumra-game"));
    auto globals = probe::eval(view, R"(return {panelUrl: window.__LU_PANEL_URL, hasBootLang: "__LU_BOOT_LANG" in window,
                                               bridge: window.__LUMRA_DESKTOP_BRIDGE_INSTALLED__ === true,
                                               desktop: window.__LUMRA_DESKTOP__ === true,
                                               guard: typeof window.__luScopeTarget};)");
    ASSERT_TRUE(globals.ok()) << globals.error();
    EXPECT_EQ(*globals, (json{{"panelUrl", panel}, {"hasBootLang", false}, {"bridge", true}, {"desktop", true},
                              {"guard", "function"}}));

    // The same label again only brings that window forward: no navigation, no new title.
    EXPECT_EQ(call(a, main, "lumra_open_window", {{"url", panel}, {"title", "new"}, {"label", "lumra-game"}}), ok());
    probe::spin_until([] { return false; }, 300ms);
    EXPECT_EQ(webkit_web_view_get_uri(view), other);
    EXPECT_EQ(queried(main, "title", "lumra-game"), "\xD9\x84\xD9\x88\xD9\x85\xD8\xB1\xD8\xA7");
    // "main" names the main window: nothing is built.
    EXPECT_EQ(call(a, main, "lumra_open_window", {{"url", panel}, {"label", "main"}}), ok());

    // A sanitised label, an empty title, a port on the panel host, capitals.
    EXPECT_EQ(call(a, main, "lumra_open_window",
                   {{"url", "HTTPS://" + test_support::ascii_upper(host) + ":443/other"},
                    {"label", "lumra-battle-1 !\xD9\x84"},
                    {"title", ""},
                    {"width", 10000},
                    {"height", 900.0}}),
              ok());
    auto battle = a.get_window("lumra-battle-1");
    ASSERT_TRUE(battle.has_value());
    EXPECT_TRUE(probe::wait_for_load(view_of(*battle)));
    EXPECT_EQ(queried(*battle, "title"), "");
    EXPECT_EQ(webkit_web_view_get_uri(view_of(*battle)), "https://" + host + "/other");

    const std::string foreign(shell::open_window_foreign_host);
    for (const std::string& url : {"http://" + host + "/", "https://sub." + host + "/", "https://" + host + "./",
                                   std::string("https://foreign.test/")}) {
      EXPECT_EQ(call(a, main, "lumra_open_window", {{"url", url}, {"label", "x"}}), refused(foreign)) << url;
    }
    EXPECT_EQ(call(a, main, "lumra_open_window", {{"url", "/app/thoughtloft"}}),
              refused(std::string(shell::open_window_bad_address)));
    EXPECT_EQ(call(a, main, "lumra_open_window", {{"url", panel}, {"label", 5}}),
              refused("invalid args `label` for command `lumra_open_window`: invalid type: integer `5`, expected a string"));
    EXPECT_FALSE(a.get_window("x").has_value());

    // An extra window closes itself through its own page's command.
    EXPECT_EQ(call(a, *battle, "lumra_window_ctl", {{"op", "close"}}), ok());
    EXPECT_TRUE(probe::spin_until([&] { return !a.get_window("lumra-battle-1").has_value(); }));
  });
}

// A speech engine stand-in that appends its argument vector to a log.
class speech : public page_commands {
 protected:
  void SetUp() override {
    page_commands::SetUp();
    bin_ = test_support::make_temp_dir("speech-bin");
    log_ = bin_ + "/spd-say.log";
  }
  void install_engine() {
    test_support::write_file(bin_ + "/spd-say",
                             "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> " + log_ + "\n");
    ASSERT_EQ(::chmod((bin_ + "/spd-say").c_str(), 0755), 0);
  }
  std::vector<std::string> engine_calls(std::size_t count) {
    std::vector<std::string> lines;
    probe::spin_until(
        [&] {
          lines.clear();
          if (!fs::exists(log_)) return count == 0;
          std::string text = test_support::read_file(log_);
          for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            lines.push_back(text.substr(at, nl - at));
          }
          return lines.size() >= count;
        },
        5s);
    return lines;
  }

  std::string bin_;
  std::string log_;
};

TEST_F(speech, speak_cancels_then_speaks_with_its_argument_vector) {
  install_engine();
  env_guard path(env_guard::values{{"PATH", bin_ + ":/usr/bin:/bin"}});
  with_shell([&](webshell::app& a, webshell::window main) {
    EXPECT_EQ(call(a, main, "tts_available"), ok(true));
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", " salaam "}, {"lang", "fa-IR"}, {"rate", 1.5}}), ok());
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", "-r 100 --help"}, {"lang", "en_US"}}), ok());
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", "x"}, {"lang", ""}, {"rate", 0.1}}), ok());
    EXPECT_EQ(call(a, main, "tts_stop"), ok());
    // Blank text: nothing runs and nothing is cancelled.
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", " \t\n"}}), ok());
    // Nobody waits for a speaking process, so it may write its line after a
    // later call's cancel; what holds is that it starts only once its own
    // cancel has ended.
    const std::vector<std::string> spoken = {
        "[-r][50][-l][fa][--][ salaam ]",
        "[-r][0][-l][en][--][-r 100 --help]",
        "[-r][-90][-l][][--][x]",
    };
    const auto calls = engine_calls(7);
    ASSERT_EQ(calls.size(), 7u) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "[-C]"), 4) << ::testing::PrintToString(calls);
    for (std::size_t i = 0; i < spoken.size(); ++i) {
      auto at = std::find(calls.begin(), calls.end(), spoken[i]);
      ASSERT_NE(at, calls.end()) << spoken[i];
      EXPECT_GE(std::count(calls.begin(), at, "[-C]"), static_cast<std::ptrdiff_t>(i + 1))
          << spoken[i] << " before its cancel: " << ::testing::PrintToString(calls);
    }
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", "x"}, {"rate", "fast"}}),
              refused("invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected a number"));
    EXPECT_EQ(call(a, main, "tts_speak", json::object()),
              refused("invalid args `text` for command `tts_speak`: command tts_speak missing required key text"));
    // The first answer holds for the whole run, even once the engine is gone.
    fs::remove(bin_ + "/spd-say");
    EXPECT_EQ(call(a, main, "tts_available"), ok(true));
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", "x"}}), refused(std::string(shell::no_tts_backend)));
  });
}

TEST_F(speech, without_an_engine_nothing_runs) {
  env_guard path(env_guard::values{{"PATH", bin_ + ":/usr/bin:/bin"}});
  with_shell([&](webshell::app& a, webshell::window main) {
    EXPECT_EQ(call(a, main, "tts_available"), ok(false));
    EXPECT_EQ(call(a, main, "tts_stop"), ok());
    EXPECT_EQ(call(a, main, "tts_speak", {{"text", "   "}}), refused(std::string(shell::no_tts_backend)));
    install_engine();
    EXPECT_EQ(call(a, main, "tts_available"), ok(false));
  });
}

TEST_F(page_commands, an_installer_handed_over_in_pieces_starts_and_the_program_exits_0_later) {
  const std::string ran = pages_ + "/installer-ran";
  const std::string script = "#!/bin/sh\necho ran > " + ran + "\n";
  std::vector<json> progress;
  std::chrono::steady_clock::time_point installed;
  exit_left_to_test_ = true;
  const auto started = std::chrono::steady_clock::now();
  const int code = with_shell([&](webshell::app& a, webshell::window main) {
    (void)webshell::listen_native(a, std::string(shell::update_progress_event),
                                  [&](const json& payload) { progress.push_back(payload); });
    auto begun = call(a, main, "lumra_update_begin", {{"filename", "../Lumra 2.AppImage"}, {"total", script.size()}});
    ASSERT_TRUE(begun.ok) << begun.value;
    const std::string path = begun.value.get<std::string>();
    EXPECT_EQ(fs::path(path).filename(), "Lumra2.AppImage");
    // Three pieces of the base64 text; each piece on its own boundary.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(script.data()), script.size());
    const std::string text(encoded);
    g_free(encoded);
    const std::size_t third = text.size() / 12 * 4;
    EXPECT_EQ(call(a, main, "lumra_update_chunk", {{"data", text.substr(0, third)}}), ok(third / 4 * 3));
    EXPECT_EQ(call(a, main, "lumra_update_chunk", {{"data", "!"}}), refused(std::string(shell::bad_base64)));
    EXPECT_EQ(call(a, main, "lumra_update_chunk", {{"data", text.substr(third, third)}}), ok(third / 4 * 3 * 2));
    EXPECT_EQ(call(a, main, "lumra_update_install"), refused(std::string(shell::size_mismatch)));
    EXPECT_EQ(call(a, main, "lumra_update_chunk", {{"data", text.substr(2 * third)}}), ok(script.size()));
    probe::spin_until([&] { return progress.size() >= 3; });
    ASSERT_EQ(progress.size(), 3U);
    EXPECT_EQ(progress[2], (json{{"received", script.size()}, {"total", script.size()}, {"percent", 100}}));
    EXPECT_EQ(progress[0]["percent"], shell::progress_percent(third / 4 * 3, script.size()));

    EXPECT_EQ(call(a, main, "lumra_update_install"), ok(path));
    installed = std::chrono::steady_clock::now();
  });
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(ran));
  // About 0.9 s after the start, not before.
  EXPECT_GE(ended - installed, 850ms);
  EXPECT_LT(ended - installed, 5s);
  (void)started;
}

}  // namespace
