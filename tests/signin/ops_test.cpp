// The sign-in operations end to end: real keyring, the loopback platform stand-in,
// the sandbox's own sign-in directory.
#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signin/record.hpp"
#include "signin/shared_signin.hpp"
#include "signin/signin_dir.hpp"
#include "signin/vault.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using signin_test::access_token;
using signin_test::other_refresh_token;
using signin_test::record_json;
using signin_test::refresh_token;
using signin_test::ticket;
using signin_test::user_id;

const char* const ticket_route = "POST /api/sso/ticket";
const char* const session_route = "POST /api/sso/client-session";
const char* const logout_route = "POST /api/auth/logout";

json ok_json(json body) { return {{"status", 200}, {"json", std::move(body)}}; }
// The session token keeps access_token as its prefix, so the substring search in
// expect_no_secrets() catches a leak of it too, without its own entry in the list of secrets.
json session_reply(const std::string& id, const std::string& token) {
  return ok_json({{"user", {{"id", id}}}, {"token", access_token + "-session"}, {"refreshToken", token}});
}

// The "[lumra-signin] " lines of a captured standard error.
std::vector<std::string> signin_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Text after the last newline still counts as a line: for "a\nb" the second pass finds no
  // newline, takes end as 3, cuts out "b" and sets at to 4, which ends the loop.
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    // rfind with position 0 can match only at the start, so a line that merely mentions the prefix
    // further on is left out.
    if (line.rfind("[lumra-signin] ", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// Gives each test a platform that accepts everything and a running capture of standard error. A
// test replaces single routes to provoke failures, then calls finish_log() last to check what was
// logged.
class signin_ops : public testing::Test {
 protected:
  void SetUp() override {
    platform_.route(ticket_route, ok_json({{"ticket", ticket}}));
    platform_.route(session_route, session_reply(user_id, refresh_token));
    platform_.route(logout_route, {{"status", 204}});
    testing::internal::CaptureStderr();
  }

  // A failed ASSERT returns from a test before finish_log(), so the capture can still be open
  // here. GoogleTest allows one standard-error capture at a time, so it has to be closed before
  // the next SetUp() starts another.
  void TearDown() override {
    if (capturing_) (void)testing::internal::GetCapturedStderr();
  }

  // Ends the capture; checks that no secret reached standard error and gives its sign-in lines.
  std::vector<std::string> finish_log() {
    capturing_ = false;
    const std::string err = testing::internal::GetCapturedStderr();
    signin_test::expect_no_secrets(err, "standard error");
    return signin_lines(err);
  }

  std::size_t count(const std::string& path) const { return platform_.requests_to(path).size(); }
  bool lock_left() const { return fs::exists(dir_ / "device.lock"); }

  test_support::platform_standin platform_;
  const fs::path dir_ = signin::signin_dir();
  bool capturing_ = true;
};

TEST_F(signin_ops, mint_turns_the_access_token_into_a_shared_record) {
  const std::int64_t before = signin::now_ms();
  auto minted = signin::mint_shared_record(dir_, access_token);
  ASSERT_TRUE(minted.ok()) << minted.error();

  auto record = signin_test::stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, user_id);
  EXPECT_EQ(record->refresh_token, refresh_token);
  // The stamp must fall between a clock reading taken before the call and one taken after it,
  // which holds however slow the exchange is.
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, signin::now_ms());

  auto ticket_request = platform_.requests_to("/api/sso/ticket");
  ASSERT_EQ(ticket_request.size(), 1u);
  EXPECT_EQ(ticket_request[0]["headers"]["authorization"], "Bearer " + access_token);
  // Both sides are compared as parsed JSON, so key order and spacing in the body do not matter
  // here, unlike the logout body, which is compared as text further down.
  EXPECT_EQ(json::parse(ticket_request[0]["body"].get<std::string>()), json({{"panel", "qelvi-desktop"}}));
  auto session_request = platform_.requests_to("/api/sso/client-session");
  ASSERT_EQ(session_request.size(), 1u);
  EXPECT_EQ(json::parse(session_request[0]["body"].get<std::string>()), json({{"ticket", ticket}}));
  EXPECT_FALSE(lock_left());
  EXPECT_EQ(finish_log(), std::vector<std::string>{"[lumra-signin] mint: shared record written"});
}

TEST_F(signin_ops, mint_passes_the_token_untrimmed) {
  ASSERT_TRUE(signin::mint_shared_record(dir_, "  " + access_token).ok());
  auto request = platform_.requests_to("/api/sso/ticket");
  ASSERT_EQ(request.size(), 1u);
  // Three spaces: one belongs to "Bearer " and two come from the token. Trimming decides only
  // whether the argument is blank; the value sent stays as given.
  EXPECT_EQ(request[0]["headers"]["authorization"], "Bearer   " + access_token);
  (void)finish_log();
}

TEST_F(signin_ops, blank_arguments_fail_at_once_without_lock_or_request) {
  signin_test::plant_lock(dir_);  // a wait for the lock would show as a delay
  const double took = signin_test::seconds_taken([&] {
    for (const char* blank : {"", "   ", "\u00a0\t\n"}) {
      auto minted = signin::mint_shared_record(dir_, blank);
      ASSERT_FALSE(minted.ok());
      EXPECT_EQ(minted.error(), "bad-token");
      auto adopted = signin::adopt_shared_record(dir_, blank);
      ASSERT_FALSE(adopted.ok());
      EXPECT_EQ(adopted.error(), "bad-ticket");
    }
  });
  // The busy test below shows that waiting on a held lock takes about three seconds, so finishing
  // six calls within one second means that none of them waited for it.
  EXPECT_LT(took, 1.0);
  EXPECT_TRUE(platform_.requests().empty());
  auto lines = finish_log();
  // Three blank values with two calls each give six lines, mint at the even indexes and adopt at
  // the odd ones.
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], i % 2 == 0 ? "[lumra-signin] mint: bad-token" : "[lumra-signin] adopt: bad-ticket");
  }
}

TEST_F(signin_ops, adopt_turns_the_ticket_into_a_shared_record) {
  signin_test::store_record(other_refresh_token);
  auto adopted = signin::adopt_shared_record(dir_, ticket);
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  auto record = signin_test::stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refresh_token, refresh_token);
  // The caller already holds a ticket, so adopt starts at the second of mint's two requests.
  EXPECT_EQ(count("/api/sso/ticket"), 0u);
  auto request = platform_.requests_to("/api/sso/client-session");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(json::parse(request[0]["body"].get<std::string>()), json({{"ticket", ticket}}));
  EXPECT_FALSE(lock_left());
  EXPECT_EQ(finish_log(), std::vector<std::string>{"[lumra-signin] adopt: shared record written"});
}

TEST_F(signin_ops, platform_answers_become_words_and_leave_the_record_alone) {
  // One pair of platform replies and what mint must make of it. session_sent tells whether the
  // first reply was good enough for the second request to go out.
  struct failure_case {
    const char* name;
    json ticket;
    json session;
    const char* word;
    bool session_sent;
  };
  const json good_ticket = ok_json({{"ticket", ticket}});
  // The words sort failures by kind: 401 and 403 give refused, a 500 or a dropped connection gives
  // unavailable, and a reply with a missing field or a 15-byte ticket gives bad-reply. In the last
  // two cases the reply has all its fields but a value breaks the record rules, and that is
  // reported as no-vault, the same word as for a failed keyring write.
  const failure_case cases[] = {
      {"ticket 403", {{"status", 403}}, session_reply(user_id, refresh_token), "refused", false},
      {"ticket 401", {{"status", 401}}, session_reply(user_id, refresh_token), "refused", false},
      {"ticket 500", {{"status", 500}}, session_reply(user_id, refresh_token), "unavailable", false},
      {"ticket dropped", {{"close", true}}, session_reply(user_id, refresh_token), "unavailable", false},
      {"ticket of 15 bytes", ok_json({{"ticket", std::string(15, 't')}}), session_reply(user_id, refresh_token), "bad-reply", false},
      {"session 403", good_ticket, {{"status", 403}}, "refused", true},
      {"session 500", good_ticket, {{"status", 500}}, "unavailable", true},
      {"session without refreshToken", good_ticket, ok_json({{"user", {{"id", user_id}}}, {"token", "t"}}), "bad-reply", true},
      {"user id with a bad character", good_ticket, session_reply("usr.Qz7@x", refresh_token), "no-vault", true},
      {"refresh token too short", good_ticket, session_reply(user_id, "short"), "no-vault", true},
  };
  // The odd stamp 42 exposes even a rewrite with the same token, because a newly made record
  // carries the current time in milliseconds.
  signin_test::store_record(other_refresh_token, 42);
  std::vector<std::string> expected_lines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.route(ticket_route, c.ticket);
    platform_.route(session_route, c.session);
    const std::size_t sessions_before = count("/api/sso/client-session");
    auto minted = signin::mint_shared_record(dir_, access_token);
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error(), c.word);
    EXPECT_EQ(count("/api/sso/client-session") - sessions_before, c.session_sent ? 1u : 0u);
    auto record = signin_test::stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, other_refresh_token) << "the stored record stays as it was";
    EXPECT_EQ(record->updated_at, 42);
    // The lock has to be gone after each failure too; a leftover would turn the next case into
    // busy.
    EXPECT_FALSE(lock_left());
    expected_lines.push_back(std::string("[lumra-signin] mint: ") + c.word);
  }
  EXPECT_EQ(finish_log(), expected_lines);
}

TEST_F(signin_ops, every_operation_is_busy_while_another_holder_has_the_lock) {
  signin_test::store_record(refresh_token);
  signin_test::plant_lock(dir_);
  lumra::result<void> minted, adopted;
  lumra::result<bool> forgot = false;
  // The three calls run side by side so that their waits overlap. One after another they would
  // take about nine seconds and break the upper limit of five.
  const double took = signin_test::seconds_taken([&] {
    auto mint = std::async(std::launch::async, [&] { return signin::mint_shared_record(dir_, access_token); });
    auto adopt = std::async(std::launch::async, [&] { return signin::adopt_shared_record(dir_, ticket); });
    auto forget = std::async(std::launch::async, [&] { return signin::forget_shared_record(dir_); });
    minted = mint.get();
    adopted = adopt.get();
    forgot = forget.get();
  });
  ASSERT_FALSE(minted.ok());
  ASSERT_FALSE(adopted.ok());
  ASSERT_FALSE(forgot.ok());
  EXPECT_EQ(minted.error(), "busy");
  EXPECT_EQ(adopted.error(), "busy");
  EXPECT_EQ(forgot.error(), "busy");
  EXPECT_GE(took, 2.95);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_TRUE(signin_test::stored_record()) << "nothing was deleted";
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0) << "nor the marker raised";
  auto lines = finish_log();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[lumra-signin] adopt: busy", "[lumra-signin] forget: busy",
                                             "[lumra-signin] mint: busy"}));
}

TEST_F(signin_ops, forget_without_record_raises_the_marker_and_sends_nothing) {
  const std::int64_t before = signin::now_ms();
  auto forgot = signin::forget_shared_record(dir_);
  ASSERT_TRUE(forgot.ok()) << forgot.error();
  // The result's value says whether a record was there to remove; finding none still counts as
  // success, and the marker is raised all the same.
  EXPECT_FALSE(forgot.value());
  EXPECT_EQ(count("/api/auth/logout"), 0u);
  EXPECT_GE(signin::read_signed_out_at(dir_), before);
  EXPECT_FALSE(lock_left());
  EXPECT_EQ(finish_log(), std::vector<std::string>{"[lumra-signin] forget: no record"});
}

TEST_F(signin_ops, forget_with_record_logs_out_and_deletes_whatever_the_platform_says) {
  for (const json& logout : {json{{"status", 500}}, json{{"close", true}}, json{{"status", 204}}}) {
    SCOPED_TRACE(logout.dump());
    platform_.route(logout_route, logout);
    signin_test::store_record(refresh_token);
    // The marker must move strictly forward on each pass, so the value left by the pass before is
    // the one to beat.
    const std::int64_t previous = signin::read_signed_out_at(dir_);
    const std::size_t logouts_before = count("/api/auth/logout");
    auto forgot = signin::forget_shared_record(dir_);
    ASSERT_TRUE(forgot.ok()) << forgot.error();
    EXPECT_TRUE(forgot.value());
    EXPECT_FALSE(signin_test::stored_record());
    EXPECT_GT(signin::read_signed_out_at(dir_), previous);
    auto logouts = platform_.requests_to("/api/auth/logout");
    ASSERT_EQ(logouts.size(), logouts_before + 1);
    // Compared as raw text, so key order and the absence of spaces are fixed here.
    EXPECT_EQ(logouts.back()["body"], "{\"everywhere\":true,\"refreshToken\":\"" + refresh_token + "\"}");
  }
  // Three copies of the same line, one for each logout reply: the outcome logged does not depend
  // on what the platform said.
  EXPECT_EQ(finish_log(), std::vector<std::string>(3, "[lumra-signin] forget: record removed"));
}

TEST_F(signin_ops, without_an_http_client_nothing_proceeds) {
  signin_test::store_record(refresh_token);
  signin::SharedSignin bundle = signin::make_shared_signin(dir_);
  // The directory and the keyring stay usable, so the missing client alone must stop all three
  // operations.
  bundle.client.reset();
  auto signed_out = signin::sign_out_everywhere(bundle);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signin::signin_error_word(signed_out.error()), "unavailable");
  auto minted = signin::mint_shared_record(bundle, access_token);
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error(), "unavailable");
  auto adopted = signin::adopt_shared_record(bundle, ticket);
  ASSERT_FALSE(adopted.ok());
  EXPECT_EQ(adopted.error(), "unavailable");
  EXPECT_TRUE(signin_test::stored_record());
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_EQ(finish_log(), (std::vector<std::string>{"[lumra-signin] mint: unavailable", "[lumra-signin] adopt: unavailable"}));
}

// The Secret Service is missing from the bus: run the jobs in a child process on a bare bus.
TEST_F(signin_ops, without_secret_service_the_jobs_fail_with_no_vault) {
  signin_test::bare_bus bus;
  fs::create_directories(dir_);
  test_support::write_file(dir_ / "signed-out-at", "5\n");
  ASSERT_EQ(signin::read_signed_out_at(dir_), 5);
  const std::map<std::string, std::optional<std::string>> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};

  auto forgot = signin_test::run_helper({"forget", dir_.string()}, env);
  EXPECT_EQ(forgot.out, "no-vault\n");
  EXPECT_EQ(signin_lines(forgot.err), std::vector<std::string>{"[lumra-signin] forget: no-vault"});
  // forget needs the stored refresh token for the logout body, so a keyring that cannot be read
  // stops it before that request. mint gets as far as the session request before the keyring stops
  // it, as the check below shows.
  EXPECT_EQ(count("/api/auth/logout"), 0u);
  EXPECT_EQ(signin::read_signed_out_at(dir_), 5) << "a failed sign-out leaves the marker";
  EXPECT_FALSE(lock_left());

  auto minted = signin_test::run_helper({"mint", dir_.string(), access_token}, env);
  EXPECT_EQ(minted.out, "no-vault\n");
  EXPECT_EQ(signin_lines(minted.err), std::vector<std::string>{"[lumra-signin] mint: no-vault"});
  EXPECT_EQ(count("/api/sso/client-session"), 1u) << "the write failed after the session was opened";
  EXPECT_FALSE(lock_left());
  for (const auto* r : {&forgot, &minted}) signin_test::expect_no_secrets(r->out + r->err, "helper output");
  (void)finish_log();
}

}  // namespace
