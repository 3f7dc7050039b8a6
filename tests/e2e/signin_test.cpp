// The shared sign-in in the real binary: the start-up hand-off and its
// fall-backs, the signed-out-elsewhere watch and the sign-in commands called
// from pages, against the real keyring, the loopback platform stand-in and a
// second process of the program.
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "signin/record.hpp"
#include "signin/signin_dir.hpp"
#include "test_util.hpp"

namespace {

using namespace e2e_support;
using signin_test::access_token;
using signin_test::other_refresh_token;
using signin_test::refresh_token;
using signin_test::signin_lines;
using signin_test::ticket;
using signin_test::user_id;
namespace fs = std::filesystem;

const std::string refresh_path = "/api/auth/refresh";
const std::string ticket_path = "/api/sso/ticket";
const std::string session_path = "/api/sso/session";
const std::string panel_path = "/app/thoughtloft?standalone=1&sv=1.0.0.17";
const std::string handoff_line = "[lumra-signin] start: shared session \u2192 ticket hand-off";
const std::string elsewhere_line =
    "[lumra-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

json ok_json(json body) { return {{"status", 200}, {"json", std::move(body)}}; }

std::vector<json> requests_with(const std::vector<json>& all, const std::string& method) {
  std::vector<json> out;
  for (const auto& r : all) {
    if (r["method"] == method) out.push_back(r);
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class signin_app : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.route("GET /app/thoughtloft", {{"file", pages + "/signin.html"}});
    standin_.route("POST /__report", {{"status", 204}});
    // The platform's hand-off address signs the page in and sends it on to `next`.
    standin_.route("GET " + session_path, {{"status", 302}, {"headers", {{"Location", panel_path}}}});
    standin_.route("POST " + refresh_path, ok_json({{"token", access_token}, {"refreshToken", other_refresh_token}}));
    standin_.route("POST " + ticket_path, ok_json({{"ticket", ticket}}));
  }

  void start(const std::vector<std::string>& args = {}, env_map env = {}) {
    std::vector<std::string> argv = {LUMRA_APP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    env.merge(locale_env("C.UTF-8"));
    app_.emplace(argv, env);
  }

  std::vector<json> reports(std::size_t count, std::chrono::seconds timeout = 30s) {
    return wait_for_reports([this] { return standin_.requests_to("/__report"); }, count, timeout);
  }

  // Ends the program and checks what every run must keep: no secret in any
  // output, no failure report.
  test_support::process_result finish() {
    app_->terminate();
    auto result = app_->wait(20s);
    signin_test::expect_no_secrets(result.out + result.err, "the program's output");
    expect_clean_stderr(result.err);
    return result;
  }

  test_support::platform_standin standin_;
  std::optional<test_support::background_process> app_;
  const fs::path dir_ = signin::signin_dir();
};

TEST_F(signin_app, a_stored_record_becomes_a_ticket_hand_off_and_the_page_still_gets_the_start_address) {
  signin_test::store_record(refresh_token, 1);
  const auto before = signin::now_ms();
  start();
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1u) << "the panel page never reported";
  // The platform's redirect brought the window to the page, whose bridge
  // carries the start address, not the hand-off address.
  EXPECT_EQ(seen[0]["href"], panel_address);
  EXPECT_EQ(seen[0]["panelUrl"], panel_address);

  const auto all = standin_.requests();
  const auto loads = requests_with(all, "GET");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads[0]["path"], session_path) << "the main window's first load";
  EXPECT_EQ(loads[0]["query"], "ticket=" + ticket + "&next=%2Fapp%2Fthoughtloft%3Fstandalone%3D1%26sv%3D1.0.0.17");

  const auto refreshes = standin_.requests_to(refresh_path);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(json::parse(refreshes[0]["body"].get<std::string>()), json({{"refreshToken", refresh_token}}));
  const auto tickets = standin_.requests_to(ticket_path);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0]["headers"]["authorization"], "Bearer " + access_token);

  auto record = signin_test::stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, user_id);
  EXPECT_EQ(record->refresh_token, other_refresh_token);
  EXPECT_GE(record->updated_at, before);
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));

  auto result = finish();
  EXPECT_EQ(signin_lines(result.err), std::vector<std::string>{handoff_line});
}

// What the store holds after a fall-back.
enum class left_behind { nothing, old_record, renewed_record };

struct fallback_case {
  const char* name;
  bool record;
  // Routes and other processes, before the program starts.
  std::function<void(test_support::platform_standin&, const fs::path& dir)> arrange;
  const char* reason;
  left_behind store;
  std::size_t refresh_requests;
  std::size_t ticket_requests;
  // The ticket's answer is held back, and meanwhile the renewed record is stored.
  bool renewed_before_ticket_answer = false;
};

void PrintTo(const fallback_case& row, std::ostream* out) { *out << row.name; }

class signin_fallback : public signin_app, public ::testing::WithParamInterface<fallback_case> {};

std::optional<test_support::background_process> lock_holder;

const fallback_case fallback_cases[] = {
    {"no_record", false, nullptr, "no-record", left_behind::nothing, 0, 0},
    {"refresh_401", true, [](auto& s, auto&) { s.route("POST " + refresh_path, {{"status", 401}}); }, "refused",
     left_behind::nothing, 1, 0},
    {"refresh_500", true, [](auto& s, auto&) { s.route("POST " + refresh_path, {{"status", 500}}); }, "offline",
     left_behind::old_record, 1, 0},
    // Past the client's 8 s bound until the answer's head.
    {"refresh_time_out", true,
     [](auto& s, auto&) {
       s.route("POST " + refresh_path, {{"head_delay", 9}, {"json", {{"token", "x"}, {"refreshToken", "y"}}}});
     },
     "offline", left_behind::old_record, 1, 0},
    {"refresh_token_too_short", true,
     [](auto& s, auto&) {
       s.route("POST " + refresh_path, ok_json({{"token", access_token}, {"refreshToken", "0123456789"}}));
     },
     "no-vault", left_behind::old_record, 1, 0},
    {"ticket_403", true, [](auto& s, auto&) { s.route("POST " + ticket_path, {{"status", 403}, {"head_delay", 1}}); },
     "refused", left_behind::nothing, 1, 1, true},
    {"ticket_500", true, [](auto& s, auto&) { s.route("POST " + ticket_path, {{"status", 500}}); }, "offline",
     left_behind::renewed_record, 1, 1},
    {"lock_held_elsewhere", true,
     [](auto&, const fs::path& dir) {
       lock_holder.emplace(std::vector<std::string>{signin_test::helper_path(), "hold", dir.string()});
       for (int i = 0; i < 200 && !fs::exists(dir / "device.lock"); ++i) std::this_thread::sleep_for(10ms);
       ASSERT_TRUE(fs::exists(dir / "device.lock"));
     },
     "busy", left_behind::old_record, 0, 0},
};

// Each fall-back opens the start address for the page's own sign-in, and
// keeps every record that is still worth something.
TEST_P(signin_fallback, falls_back_to_the_start_address_with_its_reason) {
  const fallback_case& row = GetParam();
  if (row.record) signin_test::store_record(refresh_token, 1);
  if (row.arrange) row.arrange(standin_, dir_);
  start();
  if (row.renewed_before_ticket_answer) {
    ASSERT_TRUE(standin_.wait_for(ticket_path, 10s));
    auto record = signin_test::stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, other_refresh_token);
  }
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1u) << "the panel page never reported";
  EXPECT_EQ(seen[0]["href"], panel_address);
  EXPECT_EQ(seen[0]["panelUrl"], panel_address);
  EXPECT_TRUE(standin_.requests_to(session_path).empty());
  EXPECT_EQ(standin_.requests_to(refresh_path).size(), row.refresh_requests);
  EXPECT_EQ(standin_.requests_to(ticket_path).size(), row.ticket_requests);

  auto record = signin_test::stored_record();
  switch (row.store) {
    case left_behind::nothing:
      EXPECT_FALSE(record);
      break;
    case left_behind::old_record:
      ASSERT_TRUE(record);
      EXPECT_EQ(record->refresh_token, refresh_token);
      EXPECT_EQ(record->updated_at, 1);
      break;
    case left_behind::renewed_record:
      ASSERT_TRUE(record);
      EXPECT_EQ(record->refresh_token, other_refresh_token);
      break;
  }
  if (!lock_holder) {
    EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
  }
  lock_holder.reset();

  auto result = finish();
  EXPECT_EQ(signin_lines(result.err),
            std::vector<std::string>{"[lumra-signin] start: own sign-in (" + std::string(row.reason) + ")"});
}

INSTANTIATE_TEST_SUITE_P(reasons, signin_fallback, ::testing::ValuesIn(fallback_cases),
                         [](const ::testing::TestParamInfo<fallback_case>& row) { return std::string(row.param.name); });

TEST_F(signin_app, with_the_switch_off_nothing_of_the_shared_sign_in_runs) {
  signin_test::store_record(refresh_token, 1);
  start({}, {{"LUMRA_SHARED_SIGNIN", " 0\n"}});
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["href"], panel_address);
  EXPECT_TRUE(standin_.requests_to(refresh_path).empty());
  EXPECT_FALSE(fs::exists(dir_));
  ASSERT_TRUE(signin_test::stored_record());

  // No watch either: a sign-out elsewhere goes unnoticed.
  auto signout = test_support::run_process({LUMRA_APP_BINARY, "--lumra-signout"}, {}, 20s);
  ASSERT_EQ(signout.status, 0) << signout.err;
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(reports(1).size(), 1u);

  auto result = finish();
  EXPECT_EQ(signin_lines(result.err), std::vector<std::string>{"[lumra-signin] start: off"});
}

TEST_F(signin_app, a_sign_out_elsewhere_clears_the_website_data_and_returns_to_the_start_address) {
  // Another address of the panel host, so that the return is told apart from PANEL_ADDRESS.
  const std::string start_address = panel_address + "&from=argument";
  start({start_address});
  auto seen = reports(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["href"], start_address);
  EXPECT_EQ(seen[0]["cookie"], "");

  auto signout = test_support::run_process({LUMRA_APP_BINARY, "--lumra-signout"}, {}, 20s);
  ASSERT_EQ(signout.status, 0) << signout.err;
  const auto signed_out = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_->wait_for_err(elsewhere_line, 3s)) << app_->err_so_far();
  EXPECT_LE(std::chrono::steady_clock::now() - signed_out, 2s) << "noticed later than one watch period";

  seen = reports(2);
  ASSERT_EQ(seen.size(), 2u) << "the window did not load again";
  EXPECT_EQ(seen[1]["href"], start_address);
  EXPECT_EQ(seen[1]["panelUrl"], start_address);
  EXPECT_EQ(seen[1]["cookie"], "") << "the page's cookie survived";
  EXPECT_EQ(seen[1]["stored"], nullptr) << "the page's local storage survived";

  // Acted on once: later checks find nothing newer.
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(count_of(app_->err_so_far(), elsewhere_line), 1u);
  EXPECT_EQ(reports(2).size(), 2u);
  finish();
}

// The five sign-in commands called from a page, as the platform's web code
// calls them: from the panel page and from a page of a platform sub-domain
// (admitted by the gate, not the application's own), with the switch on and
// off. Nothing is stored at the start with the switch on, so that a record
// comes only from mint.
struct command_case {
  const char* name;
  bool own_page;
  bool switch_on;
  // What the page reports: replies as {ok: value} or {err: text}.
  json first;   // state, mint, state, share
  json second;  // forget_here, then forget where the page stays
  json home;    // the page forget_here loads, or null where it stays
  std::vector<std::string> lines;
};

void PrintTo(const command_case& row, std::ostream* out) { *out << row.name; }

json ok(json value) { return {{"ok", std::move(value)}}; }
json err(const std::string& text) { return {{"err", text}}; }
json signed_in(bool yes) { return ok({{"signed_in", yes}}); }

std::string line(const std::string& text) { return "[lumra-signin] " + text; }

const command_case command_cases[] = {
    {"own_page", true, true,
     {{"state", signed_in(false)}, {"mint", ok(true)}, {"stateAfterMint", signed_in(true)}, {"share", ok(true)}},
     {{"cookie", "probe=left"}, {"forgetHere", ok(true)}},
     {{"cookie", ""}, {"state", signed_in(false)}},
     {line("start: own sign-in (no-record)"), line("mint: shared record written"),
      line("adopt: shared record written"), line("forget: record removed"),
      line("forget: this app clears its cookies now")}},
    {"own_page_switch_off", true, false,
     {{"state", signed_in(false)}, {"mint", ok(false)}, {"stateAfterMint", signed_in(false)}, {"share", ok(false)}},
     {{"cookie", "probe=left"}, {"forgetHere", ok(false)}},
     {{"cookie", ""}, {"state", signed_in(false)}},
     {line("start: off"), line("forget: this app clears its cookies now")}},
    {"sub_domain_page", false, true,
     {{"state", err("no")}, {"mint", err("no")}, {"stateAfterMint", err("no")}, {"share", err("no")}},
     {{"cookie", "probe=left"}, {"forgetHere", err("no")}, {"forget", ok(true)}, {"cookieAfter", "probe=left"}},
     nullptr,
     // The sign-out is everywhere: this app's own watch then clears the page and reloads it.
     {line("start: own sign-in (no-record)"), line("forget: record removed"), elsewhere_line}},
    {"sub_domain_page_switch_off", false, false,
     {{"state", err("no")}, {"mint", err("no")}, {"stateAfterMint", err("no")}, {"share", err("no")}},
     {{"cookie", "probe=left"}, {"forgetHere", err("no")}, {"forget", ok(false)}, {"cookieAfter", "probe=left"}},
     nullptr,
     {line("start: off")}},
};

class signin_page_commands : public signin_app, public ::testing::WithParamInterface<command_case> {
 protected:
  // The latest report of `phase`, waited for.
  std::optional<json> report_of(const std::string& phase, std::chrono::seconds timeout = 30s) {
    std::optional<json> found;
    test_support::eventually(
        [&] {
          for (const auto& r : report_bodies(standin_.requests_to("/__report"))) {
            if (r["phase"] == phase) found = r;
          }
          return found.has_value();
        },
        timeout, 50ms);
    return found;
  }
};

std::string percent_encoded(const std::string& text) {
  std::string out;
  for (const char c : text) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

TEST_P(signin_page_commands, reply_to_the_page_and_act_on_the_store_and_the_platform) {
  const command_case& row = GetParam();
  standin_.route("GET /app/thoughtloft", {{"file", pages + "/signin_commands.html"}});
  standin_.route("GET /e2e/given.json", ok_json({{"access", access_token}, {"ticket", ticket}}));
  standin_.route("POST /api/sso/client-session", ok_json({{"user", {{"id", user_id}}},
                                                         {"token", access_token},
                                                         {"refreshToken", other_refresh_token}}));
  standin_.route("POST /api/auth/logout", {{"status", 204}});
  if (!row.switch_on) signin_test::store_record(refresh_token, 1);
  // Another address of the panel host, so that going home is told apart from staying.
  std::string start_address = panel_address + "&from=argument";
  const std::string sub_domain_page =
      "https://www." + std::string(lumra::settings::platform_domain) + "/app/thoughtloft?from=away";
  if (!row.own_page) start_address += "&away=" + percent_encoded(sub_domain_page);
  env_map env;
  if (!row.switch_on) env["LUMRA_SHARED_SIGNIN"] = "0";
  start({start_address}, env);

  auto first = report_of("first");
  ASSERT_TRUE(first) << "the page never reported";
  EXPECT_EQ((*first)["href"], row.own_page ? start_address : sub_domain_page);
  for (const auto& [key, expected] : row.first.items()) EXPECT_EQ((*first)[key], expected) << key;

  // Only mint and share of the own page with the switch on reach the platform and the store.
  const bool writes = row.own_page && row.switch_on;
  EXPECT_EQ(standin_.requests_to("/api/sso/ticket").size(), writes ? 1u : 0u);
  EXPECT_EQ(standin_.requests_to("/api/sso/client-session").size(), writes ? 2u : 0u);
  EXPECT_TRUE(standin_.requests_to(refresh_path).empty());
  auto record = signin_test::stored_record();
  if (writes) {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, user_id);
    EXPECT_EQ(record->refresh_token, other_refresh_token);
  } else if (row.switch_on) {
    EXPECT_FALSE(record);
    // Something for the sign-out to remove.
    signin_test::store_record(refresh_token, 1);
  } else {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, refresh_token);
    EXPECT_EQ(record->updated_at, 1);
  }
  // Whatever loads from now on only reports.
  standin_.route("GET /e2e/given.json", ok_json({{"again", true}}));
  standin_.route("GET /e2e/go", {{"status", 204}});

  if (row.home.is_null()) {
    auto second = report_of("second");
    ASSERT_TRUE(second) << "the page never reported after the pause";
    for (const auto& [key, expected] : row.second.items()) EXPECT_EQ((*second)[key], expected) << key;
    if (row.switch_on) {
      ASSERT_TRUE(app_->wait_for_err(elsewhere_line, 5s)) << app_->err_so_far();
      auto again = report_of("again");
      ASSERT_TRUE(again) << "the watch did not load the start address again";
      EXPECT_EQ((*again)["cookie"], "") << "the sub-domain's cookie survived the sign-out";
    }
  } else {
    auto home = report_of("home");
    ASSERT_TRUE(home) << "forget_here did not bring the page home";
    // The panel address itself, not the start address; the cookie set before is gone.
    EXPECT_EQ((*home)["href"], panel_address);
    for (const auto& [key, expected] : row.home.items()) EXPECT_EQ((*home)[key], expected) << key;
    // Its reply may have come too late for the leaving page to report it.
    if (auto second = report_of("second", 0s)) {
      for (const auto& [key, expected] : row.second.items()) EXPECT_EQ((*second)[key], expected) << key;
    }
  }

  // Every sign-out with the switch on removed the record and told the platform.
  EXPECT_EQ(standin_.requests_to("/api/auth/logout").size(), row.switch_on ? 1u : 0u);
  record = signin_test::stored_record();
  if (row.switch_on) {
    EXPECT_FALSE(record);
  } else {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, refresh_token);
    EXPECT_FALSE(fs::exists(dir_)) << "the switch is off, yet the sign-in directory was made";
  }
  auto result = finish();
  auto lines = signin_lines(result.err);
  // forget_here asks for the load before it answers. When the load starts
  // before the answer is in, the page's scheme request is cancelled and the
  // channel sends the same call again by script message; the shell answers
  // that resend with the first reply and does not run forget_here again, so
  // its lines come exactly once.
  EXPECT_EQ(lines, row.lines);
}

INSTANTIATE_TEST_SUITE_P(pages, signin_page_commands, ::testing::ValuesIn(command_cases),
                         [](const ::testing::TestParamInfo<command_case>& row) { return std::string(row.param.name); });

// Opens of files in a directory, as inotify reports them.
class open_watch {
 public:
  explicit open_watch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) throw std::runtime_error("inotify failed");
  }
  ~open_watch() { close(fd_); }
  open_watch(const open_watch&) = delete;
  open_watch& operator=(const open_watch&) = delete;

  void drain() {
    char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
  }
  // Waits for the next open; true when one came in time.
  bool next(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    const bool came = poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    drain();
    return came;
  }

 private:
  int fd_;
};

TEST_F(signin_app, a_marker_from_before_the_start_is_no_sign_out_and_gaining_focus_checks_at_once) {
  fs::create_directories(dir_);
  test_support::write_file((dir_ / "signed-out-at").string(), std::to_string(signin::now_ms() - 60000) + "\n");
  open_watch opens(dir_);
  start();
  ASSERT_EQ(reports(1).size(), 1u);
  opens.drain();

  // The watcher reads the old marker and does nothing with it.
  ASSERT_TRUE(opens.next(3s)) << "no watcher read the marker";
  ASSERT_TRUE(opens.next(3s));
  EXPECT_EQ(app_->err_so_far().find(elsewhere_line), std::string::npos);

  // Just after a watcher's read its next is 1.5 s away: only focus can act sooner.
  x_client x;
  auto window = x.main_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(opens.next(3s));
  test_support::write_file((dir_ / "signed-out-at").string(), std::to_string(signin::now_ms()) + "\n");
  x.give_focus(*window);
  EXPECT_TRUE(app_->wait_for_err(elsewhere_line, 1000ms)) << app_->err_so_far();
  auto seen = reports(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["cookie"], "");
  finish();
}

}  // namespace
