// Helpers for tests that drive real web views from inside the shell's loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <lumra/result.hpp>
#include <webshell/app.hpp>
#include <webshell/config.hpp>

namespace probe {

using namespace std::chrono_literals;

/// Iterates the default main context until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);

/// Waits for the web view's current load to finish; false on failure or timeout.
bool wait_for_load(WebKitWebView* view, std::chrono::milliseconds timeout = 20s);

/// Runs `body` as an async function in the page's top frame and gives what
/// it returns (awaited) as JSON, or the script's error text.
lumra::result<nlohmann::json> eval(WebKitWebView* view, const std::string& body,
                                   std::chrono::milliseconds timeout = 20s);

/// A 32x32 test icon: straight alpha, pixel (x, y) = {x*8, y*8, 200, 128}.
const std::uint8_t* test_icon_pixels();

/// A configuration with the test icon and a one-page asset table.
webshell::shell_config test_config();

/// Runs a shell with `config` and `key`, builds `windows` at the first turn,
/// hands the app to `body` and ends the loop. True when all of that went
/// through and the loop ended with code 0.
bool with_windows(webshell::shell_config config, const std::string& key, std::vector<webshell::window_options> windows,
                  const std::function<void(webshell::app&)>& body);

/// The stub page that test_config() serves as "/index.html".
extern const char* const stub_page;

}  // namespace probe
