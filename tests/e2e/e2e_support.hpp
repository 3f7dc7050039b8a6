// Shared by the end-to-end tests: the main window as the X server shows it,
// the reports that the stand-in's pages POST, and what standard error must not hold.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <lumra/settings.hpp>
#include <test_support.hpp>

namespace e2e_support {

using nlohmann::json;
using namespace std::chrono_literals;
using env_map = std::map<std::string, std::optional<std::string>>;

inline const std::string host(lumra::settings::panel_host);
inline const std::string panel_address = "https://" + host + "/app/thoughtloft?standalone=1&sv=1.0.0.17";
inline const std::string pages = LUMRA_E2E_PAGES;

// A locale the machine need not have: only the variables matter to the program.
inline env_map locale_env(std::optional<std::string> lc_all) {
  return {
      {"LC_ALL", std::move(lc_all)}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}, {"LANGUAGE", std::nullopt}};
}

inline std::vector<json> report_bodies(const std::vector<json>& requests) {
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

  // What a window manager does when the user clicks into the window.
  void give_focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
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

inline std::string xprop(Window window) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  auto result = test_support::run_process({"xprop", "-id", id, "WM_CLASS", "_NET_WM_NAME", "WM_NORMAL_HINTS", "_NET_WM_STATE"},
                                          {{"LC_ALL", "C.UTF-8"}}, 10s);
  return result.out;
}

// Nothing the program reports as a failure, and no GLib criticals.
inline void expect_clean_stderr(const std::string& err) {
  for (const char* bad :
       {"CRITICAL", "Failed to setup app", "error while running", "invalid start address", "unable to create thread"}) {
    EXPECT_EQ(err.find(bad), std::string::npos) << "stderr holds \"" << bad << "\":\n" << err;
  }
}

}  // namespace e2e_support
