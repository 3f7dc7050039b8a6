// The program's dispatcher and its own commands with real windows: name
// matching, the own-page test, the gate and ready answers, and application
// windows started as real child processes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <lumra/settings.hpp>
#include <probe.hpp>
#include <test_support.hpp>
#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "shell/dispatch.hpp"
#include "shell/own_page.hpp"

namespace {

using nlohmann::json;

// The test program started as an application window writes its one
// argument here and ends at once.
constexpr const char* spawn_log_variable = "LUMRA_TEST_SPAWN_LOG";

const std::string host(lumra::settings::panel_host);

// Runs a shell with windows "main" (hidden) and "lumra-battle-1".
void with_windows(const std::function<void(webshell::app&)>& body) {
  std::vector<webshell::window_options> windows(2);
  windows[0].label = "main";
  windows[0].visible = false;
  windows[1].label = "lumra-battle-1";
  EXPECT_TRUE(probe::with_windows(probe::test_config(), webshell::make_invoke_key(), std::move(windows), body));
}

// Shows an empty document under `address` without any network. A new window
// is still loading its stub page: a load started then cancels it, and the
// cancelled load's failure and end would be taken for the new load's, so
// the first page is let finish before.
void show(const webshell::window& w, const std::string& address) {
  w.run_with_web_view([&](WebKitWebView* view) {
    ASSERT_TRUE(probe::spin_until([view] { return webkit_web_view_is_loading(view) == FALSE; }))
        << "the window's first page never finished";
    webkit_web_view_load_html(view, "<!doctype html><title>x</title>", address.c_str());
    ASSERT_TRUE(probe::wait_for_load(view)) << address;
  });
}

struct answer {
  bool taken = false;
  bool answered = false;
  json value;  // the Ok value, or {"error": text}
};

answer call(webshell::app& a, const std::string& label, const std::string& name, json args = json::object()) {
  answer seen;
  webshell::reply_channel reply([&seen](webshell::command_reply r) {
    seen.answered = true;
    seen.value = r.is_ok() ? r.value : json{{"error", r.value}};
  });
  webshell::command_request request{name, std::move(args), *a.get_window(label), a, reply};
  seen.taken = shell::dispatch_command(request);
  return seen;
}

json refusal(const std::string& text) { return json{{"error", text}}; }

TEST(dispatcher, matches_names_by_exact_length_and_bytes) {
  with_windows([](webshell::app& a) {
    show(*a.get_window("main"), "https://" + host + "/app/thoughtloft");
    for (const char* name :
         {"TTS_STOP", "tts_stop ", "tts_sto", " lumra_app_ready", "lumra_app_ready\n", "LUMRA_APP_READY",
          "lumra_app_read", "qelvi_devtools", "qelvi_private_window", "qelvi_set_options", ""}) {
      auto seen = call(a, "main", name);
      EXPECT_FALSE(seen.taken) << '"' << name << '"';
      EXPECT_FALSE(seen.answered) << '"' << name << '"';
    }
    // A command answered at once has replied before the dispatcher returns.
    auto ready = call(a, "main", "lumra_app_ready");
    EXPECT_TRUE(ready.taken);
    EXPECT_TRUE(ready.answered);
    EXPECT_EQ(ready.value, nullptr);
  });
}

TEST(own_page, is_the_main_window_on_an_https_page_of_the_panel_host) {
  struct row {
    const char* label;
    std::string address;
    bool own;
  };
  const row rows[] = {
      {"main", "https://" + host + "/app/thoughtloft?standalone=1", true},
      {"main", "https://" + host + ":8443/elsewhere#x", true},
      {"main", "https://" + test_support::ascii_upper(host) + "/", true},
      {"lumra-battle-1", "https://" + host + "/app/thoughtloft", false},
      {"main", "http://" + host + "/app/thoughtloft", false},
      {"main", "https://api." + host + "/", false},
      {"main", "https://" + std::string(lumra::settings::service_host) + "/", false},
      {"main", "lumra-app://localhost/index.html", false},
  };
  with_windows([&](webshell::app& a) {
    for (const auto& r : rows) {
      auto w = *a.get_window(r.label);
      show(w, r.address);
      EXPECT_EQ(shell::is_own_page(w), r.own) << r.label << " " << r.address;
      // The gate and ready commands answer by the same test.
      auto ready = call(a, r.label, "lumra_app_ready");
      EXPECT_EQ(ready.value, r.own ? json(nullptr) : refusal("ready: not the application's own page")) << r.address;
      auto gate = call(a, r.label, "lumra_gate_open");
      EXPECT_EQ(gate.value, r.own ? json(nullptr) : refusal("gate: not the application's own page")) << r.address;
    }
  });
}

TEST(own_page, gate_show_makes_the_calling_window_visible) {
  with_windows([](webshell::app& a) {
    auto main_window = *a.get_window("main");
    show(main_window, "https://" + host + "/app/thoughtloft");
    bool visible = true;
    main_window.run_with_web_view([&](WebKitWebView* view) {
      visible = gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view))) != FALSE;
    });
    EXPECT_FALSE(visible);
    EXPECT_EQ(call(a, "main", "lumra_gate_show").value, nullptr);
    main_window.run_with_web_view([&](WebKitWebView* view) {
      visible = gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view))) != FALSE;
    });
    EXPECT_TRUE(visible);
    // Already visible: still a success.
    EXPECT_EQ(call(a, "main", "lumra_gate_show").value, nullptr);
  });
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Children of this process that have ended but were not collected.
int zombie_children() {
  int zombies = 0;
  const std::string me = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces, so read after the last ")".
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) continue;
    char state = text[close + 2];
    std::string rest = text.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) == me && state == 'Z') ++zombies;
  }
  closedir(proc);
  return zombies;
}

TEST(app_window, refuses_what_is_not_an_https_address_on_the_panel_host) {
  const std::pair<json, json> rows[] = {
      {json::object(),
       refusal("invalid args `url` for command `lumra_open_app_window`: command lumra_open_app_window missing "
               "required key url")},
      {{{"url", 7}},
       refusal("invalid args `url` for command `lumra_open_app_window`: invalid type: integer `7`, expected a string")},
      {{{"url", "no address"}}, refusal("bad address")},
      {{{"url", "https://"}}, refusal("bad address")},
      {{{"url", "http://" + host + "/app/thoughtloft"}}, refusal("foreign host refused")},
      {{{"url", "https://" + std::string(lumra::settings::service_host) + "/"}}, refusal("foreign host refused")},
      {{{"url", "https://" + host + ".evil.example/"}}, refusal("foreign host refused")},
      {{{"url", "file:///etc/passwd"}}, refusal("foreign host refused")},
  };
  with_windows([&](webshell::app& a) {
    for (const auto& [args, expected] : rows)
      EXPECT_EQ(call(a, "main", "lumra_open_app_window", args).value, expected) << args;
  });
}

TEST(app_window, starts_the_program_again_on_the_normalised_address_and_leaves_no_zombie) {
  const std::string log = test_support::make_temp_dir("spawn") + "/log";
  setenv(spawn_log_variable, log.c_str(), 1);
  with_windows([&](webshell::app& a) {
    // Any caller the gate admits may open one; there is no own-page test.
    auto first =
        call(a, "lumra-battle-1", "lumra_open_app_window", {{"url", "HTTPS://" + test_support::ascii_upper(host)}});
    EXPECT_EQ(first.value, nullptr);
    auto second = call(a, "main", "lumra_open_app_window", {{"url", "https://" + host + "/app/thoughtloft?x=1"}});
    EXPECT_EQ(second.value, nullptr);
    auto both = [&] { return lines_of(log).size() >= 2; };
    ASSERT_TRUE(probe::spin_until(both));
    auto lines = lines_of(log);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"https://" + host + "/", "https://" + host + "/app/thoughtloft?x=1"}));
    EXPECT_TRUE(probe::spin_until([] { return zombie_children() == 0; }));
  });
  unsetenv(spawn_log_variable);
}

}  // namespace

int main(int argc, char** argv) {
  // Started by lumra_open_app_window: record the address and end.
  if (const char* log = std::getenv(spawn_log_variable); log != nullptr && argc == 2) {
    if (FILE* out = std::fopen(log, "a")) {
      std::fprintf(out, "%s\n", argv[1]);
      std::fclose(out);
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
