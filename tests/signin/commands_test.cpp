// The sign-in commands through the program's own dispatcher, called from
// real windows of a running shell: the real keyring, the loopback platform
// stand-in and WebKit's own cookie store.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <probe.hpp>
#include <shell/dispatch.hpp>
#include <shell/own_page.hpp>
#include <webshell/app.hpp>
#include <webshell/command.hpp>

#include "signin/signin_dir.hpp"
#include "signin_app/watch.hpp"
#include "test_util.hpp"

namespace {

using nlohmann::json;
using signin_test::access_token;
using signin_test::other_refresh_token;
using signin_test::refresh_token;
using signin_test::ticket;
using signin_test::user_id;
namespace fs = std::filesystem;

const std::string panel(shell::PANEL_ADDRESS);
// On the same host as the panel address but with a longer query, so going home to the panel
// address can be told from staying or reloading.
const std::string other_panel_page = panel + "&from=elsewhere";
// Has the path of the panel page, so that the host is what sets it apart.
const std::string foreign_page = "https://foreign.test/app/thoughtloft";

json ok_json(json body) { return {{"status", 200}, {"json", std::move(body)}}; }

// The shape that call gives an error reply, so that a refusal can be compared like any other
// value.
json refusal(const std::string& text) { return {{"error", text}}; }

// A shell whose window "main" shows `page`, handed to `body` once it has loaded.
void with_main_window(const std::string& page, const std::function<void(webshell::app&, webshell::window&)>& body) {
  // Set after body has run: an exit code of 0 alone would not prove that the window was built and
  // body reached.
  bool ran = false;
  int code = webshell::run(probe::test_config(), "0123456789abcdefghij", [&](webshell::app& a) -> lumra::result<void> {
    webshell::window_options options;
    options.label = "main";
    options.address = *whatwg_url::parse(page);
    auto built = a.build_window(std::move(options));
    if (!built.ok()) return lumra::fail(built.error());
    webshell::window main_window = built.value();
    main_window.run_with_web_view([&](WebKitWebView* view) { EXPECT_TRUE(probe::wait_for_load(view)); });
    // A failed ASSERT inside body returns from body only, so the exit is still requested below and
    // the run ends.
    body(a, main_window);
    ran = true;
    a.request_exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ran);
}

// One call through the dispatcher: the Ok value, or {"error": text}.
json call(webshell::app& a, const webshell::window& caller, const std::string& name, json args = json::object()) {
  // Shared with the reply callback, so a reply that comes after the wait was given up still finds
  // its target alive. The mutex covers a reply from another thread.
  auto seen = std::make_shared<std::pair<std::mutex, std::optional<json>>>();
  webshell::reply_channel reply([seen](webshell::command_reply r) {
    std::lock_guard lock(seen->first);
    // Folds both outcomes into one JSON value; the value of an error reply is expected to be a
    // string.
    seen->second = r.is_ok() ? r.value : refusal(r.value.get<std::string>());
  });
  webshell::command_request request{name, std::move(args), caller, a, reply};
  // True says that the dispatcher knows the command, not that it succeeded. A refused command
  // returns true here as well, and its outcome comes through the reply.
  EXPECT_TRUE(shell::dispatch_command(request)) << name;
  // The lock is taken anew for each look, so the callback can get in between two looks.
  const bool answered = probe::spin_until([&] {
    std::lock_guard lock(seen->first);
    return seen->second.has_value();
  });
  // A bare string equals none of the expected values, so a missing reply fails the caller's
  // comparison.
  if (!answered) return "no answer";
  std::lock_guard lock(seen->first);
  return *seen->second;
}

// A script error comes back as its text, so it shows up as a mismatch in the caller. Scripts need
// a return statement to yield a value.
json page_eval(const webshell::window& w, const std::string& script) {
  json out;
  w.run_with_web_view([&](WebKitWebView* view) {
    auto r = probe::eval(view, script);
    out = r.ok() ? r.value() : json(r.error());
  });
  return out;
}

std::string page_address(const webshell::window& w) { return w.current_url().value_or(""); }

// Returns document.cookie after setting it, so "probe=left" proves that the cookie was really
// stored before a command is expected to clear it or leave it.
const std::string set_cookie = "document.cookie = 'probe=left; Secure; Path=/; Max-Age=3600'; return document.cookie;";

// SetUp routes a complete good flow and starts capturing standard error. A test calls log_lines
// once, after the shell has ended, to compare the sign-in lines; shared state such as the marker
// is looked at through dir_.
class signin_commands : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = test_support::make_temp_dir("pages");
    test_support::write_file(dir + "/page.html", "<!doctype html><title>panel stand-in</title><p>panel</p>");
    standin_.route("GET /app/thoughtloft", {{"file", dir + "/page.html"}});
    standin_.route("POST /api/sso/ticket", ok_json({{"ticket", ticket}}));
    // The session answers with other_refresh_token, so a record written by a command can be told
    // from one that a test stored with refresh_token.
    standin_.route("POST /api/sso/client-session",
                   ok_json({{"user", {{"id", user_id}}}, {"token", access_token}, {"refreshToken", other_refresh_token}}));
    standin_.route("POST /api/auth/logout", {{"status", 204}});
    testing::internal::CaptureStderr();
  }
  // Ends the capture for a test that stopped early, which also runs its search for secrets. The
  // switch is a process-wide variable, so it is removed before the next test.
  void TearDown() override {
    if (capturing_) (void)log_lines();
    unsetenv("LUMRA_SHARED_SIGNIN");
  }
  // Ends the capture: the sign-in lines, after checking that no secret got out.
  std::vector<std::string> log_lines() {
    // Cleared so that TearDown does not end the same capture a second time.
    capturing_ = false;
    const std::string err = testing::internal::GetCapturedStderr();
    signin_test::expect_no_secrets(err, "standard error");
    return signin_test::signin_lines(err);
  }
  std::size_t count(const std::string& path) const { return standin_.requests_to(path).size(); }

  test_support::platform_standin standin_;
  bool capturing_ = true;
  const fs::path dir_ = signin::signin_dir();
};

// The calls build on each other. Mint trades the access token for a ticket and the ticket for a
// session, whose refresh token becomes the shared record. Share starts from a ticket and needs
// only the second step, so the session count is 2 after both.
TEST_F(signin_commands, the_own_page_mints_shares_reads_and_forgets_the_shared_record) {
  with_main_window(panel, [&](webshell::app& a, webshell::window& w) {
    EXPECT_EQ(call(a, w, "lumra_signin_state"), json({{"signed_in", false}}));
    EXPECT_EQ(call(a, w, "lumra_signin_mint", {{"access", access_token}}), true);
    // at(0) throws when no request came in, which fails the test instead of reading past the end.
    EXPECT_EQ(standin_.requests_to("/api/sso/ticket").at(0)["headers"]["authorization"], "Bearer " + access_token);
    auto record = signin_test::stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, other_refresh_token);
    EXPECT_EQ(call(a, w, "lumra_signin_state"), json({{"signed_in", true}}));

    EXPECT_EQ(call(a, w, "lumra_signin_share", {{"ticket", ticket}}), true);
    EXPECT_EQ(count("/api/sso/client-session"), 2u);

    // The argument's frame: a missing one is the argument error, an empty one the job's word.
    EXPECT_EQ(call(a, w, "lumra_signin_mint"),
              refusal("invalid args `access` for command `lumra_signin_mint`: command lumra_signin_mint missing "
                      "required key access"));
    EXPECT_EQ(call(a, w, "lumra_signin_mint", {{"access", "   "}}), refusal("bad-token"));
    EXPECT_EQ(call(a, w, "lumra_signin_share", {{"ticket", ""}}), refusal("bad-ticket"));
    // rfind with position 0 tests for a prefix; the rest of the message, about the wrong type, is
    // left open.
    EXPECT_EQ(call(a, w, "lumra_signin_share", {{"ticket", 5}}).at("error").get<std::string>().rfind(
                  "invalid args `ticket` for command `lumra_signin_share`: ", 0),
              0u);

    // True means that a record was removed. The second forget finds none and answers false, which
    // is not an error.
    EXPECT_EQ(call(a, w, "lumra_signin_forget"), true);
    EXPECT_FALSE(signin_test::stored_record());
    EXPECT_EQ(count("/api/auth/logout"), 1u);
    EXPECT_GT(signin::read_signed_out_at(dir_), 0);
    EXPECT_EQ(call(a, w, "lumra_signin_forget"), false);
    EXPECT_EQ(call(a, w, "lumra_signin_state"), json({{"signed_in", false}}));
  });
  // Share logs under the word adopt. The two calls with a missing or wrongly typed argument leave
  // no line, unlike the blank token and the empty ticket, which reach the job and are logged.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[lumra-signin] mint: shared record written",
                                              "[lumra-signin] adopt: shared record written",
                                              "[lumra-signin] mint: bad-token", "[lumra-signin] adopt: bad-ticket",
                                              "[lumra-signin] forget: record removed",
                                              "[lumra-signin] forget: no record"}));
}

TEST_F(signin_commands, a_page_of_another_host_gets_no_but_forget_signs_out_everywhere_for_it) {
  // Replaces the page from SetUp, because the foreign page asks for the same path.
  standin_.route("GET /app/thoughtloft", {{"body", "foreign"}});
  signin_test::store_record(refresh_token, 1);
  with_main_window(foreign_page, [&](webshell::app& a, webshell::window& w) {
    EXPECT_EQ(call(a, w, "lumra_signin_mint", {{"access", access_token}}), refusal("no"));
    EXPECT_EQ(call(a, w, "lumra_signin_share", {{"ticket", ticket}}), refusal("no"));
    EXPECT_EQ(call(a, w, "lumra_signin_state"), refusal("no"));
    EXPECT_EQ(call(a, w, "lumra_signin_forget_here"), refusal("no"));
    // The argument comes first, the own-page test after it.
    EXPECT_EQ(call(a, w, "lumra_signin_mint").at("error").get<std::string>().rfind("invalid args `access`", 0), 0u);
    // The refusals come before any request to the platform, and the stored record is still there
    // for the next step.
    EXPECT_EQ(count("/api/sso/ticket") + count("/api/sso/client-session"), 0u);
    ASSERT_TRUE(signin_test::stored_record());

    EXPECT_EQ(call(a, w, "lumra_signin_forget"), true);
    EXPECT_FALSE(signin_test::stored_record());
  });
  // One line only: the calls answered with "no" are not logged.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[lumra-signin] forget: record removed"});
}

TEST_F(signin_commands, with_the_switch_off_nothing_is_touched_but_forget_here_still_clears_and_goes_home) {
  signin_test::store_record(refresh_token, 1);
  // Set before the shell starts, so the whole run sees it.
  setenv("LUMRA_SHARED_SIGNIN", "0", 1);
  with_main_window(other_panel_page, [&](webshell::app& a, webshell::window& w) {
    // With the switch off the commands answer false or signed out instead of an error, although a
    // record is stored.
    EXPECT_EQ(call(a, w, "lumra_signin_mint", {{"access", access_token}}), false);
    EXPECT_EQ(call(a, w, "lumra_signin_share", {{"ticket", ticket}}), false);
    EXPECT_EQ(call(a, w, "lumra_signin_state"), json({{"signed_in", false}}));
    EXPECT_EQ(call(a, w, "lumra_signin_forget"), false);
    EXPECT_EQ(page_eval(w, set_cookie), "probe=left");
    EXPECT_EQ(call(a, w, "lumra_signin_forget_here"), false);
    // The reply can arrive before the new page has loaded, so the address and the cookie are
    // looked at only after this wait.
    w.run_with_web_view([](WebKitWebView* view) { EXPECT_TRUE(probe::wait_for_load(view)); });
    EXPECT_EQ(page_address(w), panel);
    EXPECT_EQ(page_eval(w, "return document.cookie;"), "");
  });
  EXPECT_TRUE(standin_.requests_to("/api/sso/ticket").empty());
  EXPECT_TRUE(standin_.requests_to("/api/auth/logout").empty());
  // Not even the sign-in directory is made, so no lock was taken and no marker written.
  EXPECT_FALSE(fs::exists(dir_));
  auto record = signin_test::stored_record();
  ASSERT_TRUE(record);
  // Still the token stored at the start; a session fetched by mint or share would have put the
  // other one here.
  EXPECT_EQ(record->refresh_token, refresh_token);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[lumra-signin] forget: this app clears its cookies now"});
}

TEST_F(signin_commands, forget_here_signs_out_records_the_marker_clears_the_cookie_and_loads_the_panel_address) {
  signin_test::store_record(refresh_token, 1);
  with_main_window(other_panel_page, [&](webshell::app& a, webshell::window& w) {
    EXPECT_EQ(page_eval(w, set_cookie), "probe=left");
    EXPECT_EQ(call(a, w, "lumra_signin_forget_here"), true);
    EXPECT_FALSE(signin_test::stored_record());
    const std::int64_t marker = signin::read_signed_out_at(dir_);
    EXPECT_GT(marker, 0);
    // The program's own sign-out counts as already seen: the value in memory equals the marker on
    // disk.
    EXPECT_EQ(signin_app::last_seen_signout.load(), marker);
    w.run_with_web_view([](WebKitWebView* view) { EXPECT_TRUE(probe::wait_for_load(view)); });
    // The panel address, not the address the window showed before.
    EXPECT_EQ(page_address(w), panel);
    EXPECT_EQ(page_eval(w, "return document.cookie;"), "");
    // With no record left it still clears and goes home.
    EXPECT_EQ(page_eval(w, set_cookie), "probe=left");
    EXPECT_EQ(call(a, w, "lumra_signin_forget_here"), false);
    w.run_with_web_view([](WebKitWebView* view) { EXPECT_TRUE(probe::wait_for_load(view)); });
    EXPECT_EQ(page_eval(w, "return document.cookie;"), "");
  });
  // Each call leaves two lines, the outcome of the sign-out first and the clearing after it.
  // Finding no record does not stop the second step.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[lumra-signin] forget: record removed",
                                              "[lumra-signin] forget: this app clears its cookies now",
                                              "[lumra-signin] forget: no record",
                                              "[lumra-signin] forget: this app clears its cookies now"}));
}

TEST_F(signin_commands, a_failed_forget_here_neither_clears_nor_navigates_nor_records_the_marker) {
  signin_test::store_record(refresh_token, 1);
  // Nobody releases this lock, so the sign-out gives up waiting and the command answers busy.
  signin_test::plant_lock(dir_);
  with_main_window(other_panel_page, [&](webshell::app& a, webshell::window& w) {
    EXPECT_EQ(page_eval(w, set_cookie), "probe=left");
    // Compared with its earlier value and not with 0, because the variable belongs to the whole
    // process and an earlier test may have changed it.
    const std::int64_t seen_before = signin_app::last_seen_signout.load();
    EXPECT_EQ(call(a, w, "lumra_signin_forget_here"), refusal("busy"));
    EXPECT_EQ(signin_app::last_seen_signout.load(), seen_before);
    // No wait for a load here, since a failed command must not start one.
    EXPECT_EQ(page_address(w), other_panel_page);
    EXPECT_EQ(page_eval(w, "return document.cookie;"), "probe=left");
    ASSERT_TRUE(signin_test::stored_record());
  });
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[lumra-signin] forget: busy"});
}

}  // namespace
