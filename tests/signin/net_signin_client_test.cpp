// The single-sign-on client against the loopback HTTPS stand-in. Every test
// runs in a sandbox of its own, where the platform's hosts are 127.0.0.1.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumra/settings.hpp"
#include "net/json_reply.hpp"
#include "net/signin_client.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using signin::NetError;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const refresh_path = "/api/auth/refresh";
const char* const ticket_path = "/api/sso/ticket";
const char* const session_path = "/api/sso/client-session";
const char* const logout_path = "/api/auth/logout";

// Builds a route key of method, space and path, such as "POST /api/auth/refresh".
std::string post(const char* path) { return std::string("POST ") + path; }

// Complete replies that the client must accept. The tokens differ between refresh and session, so
// a mixed-up value shows, and the ticket is 17 bytes long, just over the 16 that required_members
// finds to be the least accepted.
const json good_refresh = {{"token", "access-1"}, {"refreshToken", "refresh-1"}};
const json good_ticket = {{"ticket", "TICKET-0123456789"}};
const json good_session = {{"user", {{"id", "u-42"}}}, {"token", "access-2"}, {"refreshToken", "refresh-2"}};

class stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Lower bounds are the client's own limits; upper bounds leave room for a loaded machine.
void expect_between(double elapsed, double low, double high) {
  EXPECT_GE(elapsed, low);
  EXPECT_LE(elapsed, high);
}

// Throws instead of asserting because gtest's ASSERT macros need a function that returns void. The
// exception fails the test that called, and callers can dereference the result without a check.
std::unique_ptr<signin::http_client> client() {
  auto c = signin::signin_client();
  if (!c) throw std::runtime_error("no http client");
  return c;
}

// A TCP listener on 127.0.0.1 that never accepts: connections complete in the
// kernel and then hear nothing.
class silent_listener {
 public:
  explicit silent_listener(int port) {
    // Non-blocking mode is what lets was_connected() return at once when nobody has connected; a
    // blocking accept would hang the test.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Lets the bind succeed while connections from an earlier test on the same port are still
    // winding down in the kernel.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The backlog of 16 is where connections wait, since nothing accepts them while the client is
    // running.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen");
    }
  }
  ~silent_listener() { close(fd_); }
  // The object owns the descriptor and closes it on destruction, so a copy would close the same
  // number twice.
  silent_listener(const silent_listener&) = delete;
  silent_listener& operator=(const silent_listener&) = delete;

  // Looks for a connection waiting in the backlog and takes it off the queue, so the answer is
  // used up: after a single connection the first call gives true and the second false. Call it
  // after the request under test has returned.
  bool was_connected() const {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
};

// Everything written to fds 1 and 2 while `body` runs, libcurl's output included.
std::string captured_output(const std::function<void()>& body) {
  // Text already buffered belongs to the time before the capture; unflushed, it would be written
  // later and turn up in the sink.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  // Both descriptors now share one open file and so one offset, which makes output and error text
  // follow each other instead of overwriting. Working on descriptors, not on the stdio streams,
  // also catches code that writes to 1 or 2 directly.
  dup2(fileno(sink), 1);
  dup2(fileno(sink), 2);
  body();
  // What `body` left in the stdio buffers must reach the sink before the descriptors are put back,
  // or it would go to the real output and be missing from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::string out;
  std::rewind(sink);
  // `ch` stays an int until it has been compared with EOF, so a byte of 0xFF is not taken for the
  // end of the file.
  for (int ch = std::fgetc(sink); ch != EOF; ch = std::fgetc(sink)) out.push_back(static_cast<char>(ch));
  std::fclose(sink);
  return out;
}

// ---- read_json_reply on its own ---------------------------------------------

TEST(read_json_reply, only_a_2xx_body_is_read) {
  // `error` is what the caller must see given that the body reader always fails: BadReply where
  // the status lets the body be read, otherwise the error that the status alone decides. The rows
  // sit on both edges of the 2xx range, 199 and 200, 299 and 300.
  struct row {
    long status;
    bool reads;
    NetError error;
  };
  const row rows[] = {{100, false, NetError::Unreachable}, {199, false, NetError::Unreachable},
                      {200, true, NetError::BadReply},     {299, true, NetError::BadReply},
                      {300, false, NetError::Unreachable}, {302, false, NetError::Unreachable},
                      {401, false, NetError::Rejected},    {403, false, NetError::Rejected},
                      {404, false, NetError::Unreachable}, {500, false, NetError::Unreachable}};
  for (const auto& r : rows) {
    bool called = false;
    milliseconds allowance{0};
    // The answer is a status, a function that fetches the body within a given time, and the time
    // to give it. The function records that it was called, which shows whether the status alone
    // settled the matter.
    signin::http_answer a{r.status,
                          [&](milliseconds given) {
                            called = true;
                            allowance = given;
                            return std::optional<std::string>();  // the body cannot be read
                          },
                          milliseconds(1234)};
    auto v = signin::read_json_reply(a);
    EXPECT_FALSE(v.ok()) << r.status;
    EXPECT_EQ(v.error(), r.error) << r.status;
    EXPECT_EQ(called, r.reads) << r.status;
    if (r.reads) {
      EXPECT_EQ(allowance, milliseconds(1234)) << "a fresh allowance of the request time-out";
    }
  }
}

TEST(read_json_reply, body_is_one_json_text) {
  struct row {
    const char* name;
    std::string body;
    bool ok;
  };
  // White space may surround the JSON text, but nothing else may. The NUL row gives its length, 9,
  // because a string built from the bare literal would stop after the 7 bytes of the object and
  // pass as well-formed.
  const row rows[] = {
      {"object", R"({"a":1})", true},
      {"white space around", " \r\n\t{\"a\":1} \n\t ", true},
      {"null", "null", true},  // a JSON text; the exchanges then find no members
      {"empty", "", false},
      {"only white space", " \n", false},
      {"trailing text", R"({"a":1} x)", false},
      {"two objects", R"({"a":1}{"b":2})", false},
      {"NUL then text", std::string("{\"a\":1}\0x", 9), false},
      {"byte-order mark before", "\xEF\xBB\xBF{\"a\":1}", false},
      {"not JSON", "<html>", false},
      {"truncated", R"({"a":)", false},
      {"ill-formed UTF-8", "{\"a\":\"\xff\"}", false},
  };
  for (const auto& r : rows) {
    // The reader returns a new copy of the body on each call, so the same answer can be read a
    // second time below to look at its error.
    signin::http_answer a{200, [&](milliseconds) { return std::optional<std::string>(r.body); }, seconds(8)};
    EXPECT_EQ(signin::read_json_reply(a).ok(), r.ok) << r.name;
    if (!r.ok) {
      EXPECT_EQ(signin::read_json_reply(a).error(), NetError::BadReply) << r.name;
    }
  }
}

// ---- the exchanges against the stand-in -------------------------------------

TEST(signin_client, two_hundreds_are_parsed) {
  test_support::platform_standin s;
  auto c = client();
  for (int status : {200, 201, 299}) {
    // Each pass sets the same route again and relies on the newest setting being the one that is
    // served.
    s.route(post(refresh_path), {{"status", status}, {"json", good_refresh}});
    auto r = signin::refresh_session(*c, "stored");
    ASSERT_TRUE(r.ok()) << status;
    EXPECT_EQ(r->token, "access-1");
    EXPECT_EQ(r->refresh_token, "refresh-1");
  }
}

TEST(signin_client, rejected_without_reading_the_body) {
  test_support::platform_standin s;
  auto c = client();
  for (int status : {401, 403}) {
    // The body is a valid one held back for 5 s. A client that waited for it would overrun the 2 s
    // bound below, and one that trusted it would report success.
    s.route(post(refresh_path), {{"status", status}, {"json", good_refresh}, {"body_delay", 5}});
    stopwatch w;
    auto r = signin::refresh_session(*c, "stored");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), NetError::Rejected) << status;
    EXPECT_LT(w.seconds(), 2.0) << status;
  }
  s.route(post(ticket_path), {{"status", 403}, {"json", good_ticket}, {"body_delay", 5}});
  EXPECT_EQ(signin::mint_ticket(*c, "access").error(), NetError::Rejected);
}

TEST(signin_client, other_statuses_are_unreachable_without_reading_the_body) {
  test_support::platform_standin s;
  auto c = client();
  // Covers 3xx, 4xx and 5xx apart from 401 and 403, which count as Rejected. The 300 reply has no
  // Location header, so there is nothing to follow and the status itself must decide.
  for (int status : {300, 304, 400, 402, 404, 409, 429, 500, 502, 503}) {
    s.route(post(session_path), {{"status", status}, {"json", good_session}, {"body_delay", 5}});
    stopwatch w;
    auto r = signin::open_client_session(*c, "TICKET-0123456789");
    EXPECT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error(), NetError::Unreachable) << status;
    EXPECT_LT(w.seconds(), 2.0) << status;
  }
}

TEST(signin_client, body_that_is_not_an_object_with_the_members) {
  test_support::platform_standin s;
  auto c = client();
  struct row {
    const char* name;
    json route;
    bool ok;
  };
  // The good reply as text, so that rows can wrap it or add to it through "body", which is sent as
  // written, where "json" takes a value. In the array row a usable object sits inside, and it must
  // still be refused.
  const std::string good = good_refresh.dump();
  const row rows[] = {
      {"204 empty", {{"status", 204}}, false},
      {"200 empty", {{"status", 200}, {"body", ""}}, false},
      {"null", {{"status", 200}, {"body", "null"}}, false},
      {"array", {{"status", 200}, {"body", "[" + good + "]"}}, false},
      {"number", {{"status", 200}, {"body", "42"}}, false},
      {"object then text", {{"status", 200}, {"body", good + " extra"}}, false},
      {"white space after", {{"status", 200}, {"body", good + " \r\n\t "}}, true},
  };
  for (const auto& r : rows) {
    s.route(post(refresh_path), r.route);
    auto got = signin::refresh_session(*c, "stored");
    EXPECT_EQ(got.ok(), r.ok) << r.name;
    if (!r.ok) {
      EXPECT_EQ(got.error(), NetError::BadReply) << r.name;
    }
  }
}

TEST(signin_client, required_members) {
  test_support::platform_standin s;
  auto c = client();
  // Selects the exchange a row is run against, so that one table can hold the rules for all three
  // replies.
  enum class op { refresh, ticket, session };
  struct row {
    const char* name;
    op which;
    json reply;
    bool ok;
  };
  const json user = {{"id", "u-42"}};
  // Empty token strings pass, but a user id must be non-empty and a ticket needs at least 16
  // bytes. The numeric ticket has 17 digits, so it fails for its type and not its length. The "no
  // id" row needs json::object(), as bare braces would make a null and not an empty object.
  const row rows[] = {
      {"refresh: both", op::refresh, good_refresh, true},
      {"refresh: both empty", op::refresh, {{"token", ""}, {"refreshToken", ""}}, true},
      {"refresh: only token", op::refresh, {{"token", "a"}}, false},
      {"refresh: only refreshToken", op::refresh, {{"refreshToken", "r"}}, false},
      {"refresh: token a number", op::refresh, {{"token", 1}, {"refreshToken", "r"}}, false},
      {"ticket: 16 bytes", op::ticket, {{"ticket", "0123456789abcdef"}}, true},
      {"ticket: 15 bytes", op::ticket, {{"ticket", "0123456789abcde"}}, false},
      {"ticket: long, any characters", op::ticket, {{"ticket", std::string(5000, '%') + " \xC3\xA9"}}, true},
      {"ticket: a number", op::ticket, {{"ticket", 12345678901234567}}, false},
      {"ticket: missing", op::ticket, {{"tickets", "0123456789abcdef"}}, false},
      {"session: complete, extra members", op::session,
       {{"user", {{"id", "u-42"}, {"name", "x"}}}, {"token", "t"}, {"refreshToken", "r"}, {"more", 1}}, true},
      {"session: empty token", op::session, {{"user", user}, {"token", ""}, {"refreshToken", "r"}}, true},
      {"session: empty id", op::session, {{"user", {{"id", ""}}}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {"session: id a number", op::session, {{"user", {{"id", 42}}}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {"session: no id", op::session, {{"user", json::object()}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {"session: user a string", op::session, {{"user", "u-42"}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {"session: no user", op::session, {{"token", "t"}, {"refreshToken", "r"}}, false},
      {"session: refreshToken a number", op::session, {{"user", user}, {"token", "t"}, {"refreshToken", 5}}, false},
      {"session: no token", op::session, {{"user", user}, {"refreshToken", "r"}}, false},
  };
  for (const auto& r : rows) {
    bool ok = false;
    // Starts at a value other than the expected BadReply, so a reply that is wrongly accepted
    // fails the error check below as well.
    NetError error = NetError::Unreachable;
    switch (r.which) {
      case op::refresh: {
        s.route(post(refresh_path), {{"status", 200}, {"json", r.reply}});
        auto got = signin::refresh_session(*c, "stored");
        ok = got.ok();
        if (!ok) error = got.error();
        if (ok) {
          EXPECT_EQ(got->token, r.reply["token"]) << r.name;
          EXPECT_EQ(got->refresh_token, r.reply["refreshToken"]) << r.name;
        }
        break;
      }
      case op::ticket: {
        s.route(post(ticket_path), {{"status", 200}, {"json", r.reply}});
        auto got = signin::mint_ticket(*c, "access");
        ok = got.ok();
        if (!ok) error = got.error();
        if (ok) {
          EXPECT_EQ(*got, r.reply["ticket"]) << r.name;
        }
        break;
      }
      case op::session: {
        s.route(post(session_path), {{"status", 200}, {"json", r.reply}});
        auto got = signin::open_client_session(*c, "TICKET-0123456789");
        ok = got.ok();
        if (!ok) error = got.error();
        if (ok) {
          EXPECT_EQ(got->user_id, r.reply["user"]["id"]) << r.name;
          EXPECT_EQ(got->token, r.reply["token"]) << r.name;
          EXPECT_EQ(got->refresh_token, r.reply["refreshToken"]) << r.name;
        }
        break;
      }
    }
    EXPECT_EQ(ok, r.ok) << r.name;
    if (!r.ok) {
      EXPECT_EQ(error, NetError::BadReply) << r.name;
    }
  }
}

TEST(signin_client, requests_as_the_server_receives_them) {
  test_support::platform_standin s;
  s.route(post(refresh_path), {{"status", 200}, {"json", good_refresh}});
  s.route(post(ticket_path), {{"status", 200}, {"json", good_ticket}});
  s.route(post(session_path), {{"status", 200}, {"json", good_session}});
  s.route(post(logout_path), {{"status", 204}});
  auto c = client();
  // Non-ASCII stays UTF-8; only what JSON needs is escaped.
  const std::string refresh = "rt-\xC3\xA9-\"q\"\\";
  ASSERT_TRUE(signin::refresh_session(*c, refresh).ok());
  ASSERT_TRUE(signin::mint_ticket(*c, " access token ").ok());
  ASSERT_TRUE(signin::open_client_session(*c, "TICKET-\xE2\x86\x92-0123456789").ok());
  signin::logout_everywhere(*c, refresh);

  // The log is compared by position, so the four calls above must stay in the order of the
  // `expected` table. The size check is fatal because the loop indexes that table by the number of
  // requests received.
  const auto got = s.requests();
  ASSERT_EQ(got.size(), 4u);
  // Bodies are compared byte for byte, so member order counts too: "everywhere" comes before
  // "refreshToken".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {refresh_path, "{\"refreshToken\":\"rt-\xC3\xA9-\\\"q\\\"\\\\\"}"},
      {ticket_path, R"({"panel":"qelvi-desktop"})"},
      {session_path, "{\"ticket\":\"TICKET-\xE2\x86\x92-0123456789\"}"},
      {logout_path, "{\"everywhere\":true,\"refreshToken\":\"rt-\xC3\xA9-\\\"q\\\"\\\\\"}"},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& r = got[i];
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], expected[i].first);
    EXPECT_EQ(r["body"], expected[i].second);
    EXPECT_EQ(r["headers"]["host"], std::string(lumra::settings::panel_host));
    EXPECT_EQ(r["headers"]["user-agent"], "LumraDesktop-Signin/0.1.0");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    if (expected[i].first == ticket_path) {
      // Two spaces follow "Bearer": the separator and the token's own leading space. The trailing
      // space must survive as well.
      EXPECT_EQ(r["headers"]["authorization"], "Bearer  access token ") << "the token exactly as passed";
    } else {
      EXPECT_FALSE(r["headers"].contains("authorization"));
    }
  }
}

TEST(signin_client, access_token_that_cannot_be_a_header_sends_nothing) {
  test_support::platform_standin s;
  s.route(post(ticket_path), {{"status", 200}, {"json", good_ticket}});
  auto c = client();
  // Line breaks, a NUL and a DEL, none of which may appear in a header value. The NUL token gives
  // its length, 7, because the bare literal would end at "abc" and be a valid token.
  const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\nX-Injected: 1", "abc\rdef", std::string("abc\0def", 7),
                                "abc\x7f"};
  for (const auto& t : tokens) {
    auto r = signin::mint_ticket(*c, t);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), NetError::Unreachable);
  }
  // Checked before the good request that follows, which would put an entry in the log.
  EXPECT_TRUE(s.requests().empty());
  // The client is still good for the next request.
  EXPECT_TRUE(signin::mint_ticket(*c, "fine\ttoken").ok());
}

TEST(signin_client, no_server_is_unreachable) {
  auto c = client();
  stopwatch w;
  EXPECT_EQ(signin::refresh_session(*c, "stored").error(), NetError::Unreachable);
  EXPECT_EQ(signin::mint_ticket(*c, "access").error(), NetError::Unreachable);
  signin::logout_everywhere(*c, "stored");
  EXPECT_LT(w.seconds(), 2.0);
}

TEST(signin_client, connect_times_out_after_four_seconds) {
  // The TCP connection completes, but the TLS handshake never gets an answer.
  silent_listener l(443);
  auto c = client();
  stopwatch w;
  EXPECT_EQ(signin::refresh_session(*c, "stored").error(), NetError::Unreachable);
  // The upper bound stays below the 8 s request limit, so a client that applied just that limit
  // would fail here.
  expect_between(w.seconds(), 3.9, 6.0);
}

TEST(signin_client, head_times_out_after_eight_seconds) {
  test_support::platform_standin s;
  // The head would come 1 s after the 8 s limit. A client without the limit would get a good reply
  // at 9 s and fail the error check, even though 9 s is still inside the upper bound.
  s.route(post(refresh_path), {{"status", 200}, {"json", good_refresh}, {"head_delay", 9}});
  auto c = client();
  stopwatch w;
  EXPECT_EQ(signin::refresh_session(*c, "stored").error(), NetError::Unreachable);
  expect_between(w.seconds(), 7.9, 9.5);
}

TEST(signin_client, body_gets_a_fresh_allowance_after_the_head) {
  // Head after 6 s, body in pieces over the next 4 s: 10 s in all, more than any
  // single 8 s limit, yet well within 8 s of the head.
  test_support::platform_standin s;
  s.route(post(refresh_path), {{"status", 200}, {"json", good_refresh}, {"head_delay", 6}, {"trickle", {4, 1}}});
  auto c = client();
  stopwatch w;
  auto r = signin::refresh_session(*c, "stored");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->refresh_token, "refresh-1");
  EXPECT_GT(w.seconds(), 9.5);
}

TEST(signin_client, body_allowance_ends_eight_seconds_after_the_head) {
  test_support::platform_standin s;
  s.route(post(refresh_path), {{"status", 200}, {"json", good_refresh}, {"head_delay", 2}, {"body_delay", 20}});
  auto c = client();
  stopwatch w;
  EXPECT_EQ(signin::refresh_session(*c, "stored").error(), NetError::BadReply);
  // The head arrives at 2 s and the body gets 8 s from then, hence about 10 s. The error is
  // BadReply and not Unreachable because a 200 status had already been received.
  expect_between(w.seconds(), 9.9, 12.0);
}

TEST(logout_everywhere, returns_on_error_status) {
  test_support::platform_standin s;
  s.route(post(logout_path), {{"status", 500}, {"body", "down"}});
  auto c = client();
  stopwatch w;
  signin::logout_everywhere(*c, "stored");
  EXPECT_LT(w.seconds(), 2.0);
  // Exactly one request: an error status must not lead to a retry.
  EXPECT_EQ(s.requests_to(logout_path).size(), 1u);
}

TEST(logout_everywhere, returns_when_the_answer_never_comes) {
  test_support::platform_standin s;
  s.route(post(logout_path), {{"status", 200}, {"head_delay", 40}});
  auto c = client();
  stopwatch w;
  signin::logout_everywhere(*c, "stored");
  expect_between(w.seconds(), 7.9, 9.5);
}

TEST(logout_everywhere, does_not_wait_for_the_body) {
  test_support::platform_standin s;
  s.route(post(logout_path), {{"status", 200}, {"json", {{"ok", true}}}, {"body_delay", 20}});
  auto c = client();
  stopwatch w;
  signin::logout_everywhere(*c, "stored");
  EXPECT_LT(w.seconds(), 2.0);
}

TEST(redirects, authorization_stays_with_the_first_host) {
  // `carries_auth` tells whether the second request may still hold the Authorization header after
  // a redirect to `to_host`.
  struct row {
    int status;
    std::string to_host;
    bool carries_auth;
  };
  const row rows[] = {
      {307, "foreign.test", false},
      {302, "foreign.test", false},
      {308, "deep.sub.lumra.test", false},
      {307, std::string(lumra::settings::panel_host), true},  // the same host: the header is meant for it
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " to " + r.to_host);
    test_support::platform_standin s;
    s.route(post(ticket_path),
            {{"status", r.status}, {"headers", {{"Location", "https://" + r.to_host + "/elsewhere/ticket"}}}});
    // The route has "*" in place of a method because a client may turn a POST into a GET when it
    // follows a 302, while 307 and 308 keep the method.
    s.route("* /elsewhere/ticket", {{"status", 200}, {"json", good_ticket}});
    auto c = client();
    auto t = signin::mint_ticket(*c, "SECRET-ACCESS");
    ASSERT_TRUE(t.ok()) << "redirects on https are followed";
    const auto first = s.requests_to(ticket_path);
    const auto second = s.requests_to("/elsewhere/ticket");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0]["headers"]["authorization"], "Bearer SECRET-ACCESS");
    EXPECT_EQ(second[0]["headers"]["host"], r.to_host);
    EXPECT_EQ(second[0]["headers"].contains("authorization"), r.carries_auth);
  }
}

TEST(redirects, plain_http_is_not_followed) {
  test_support::platform_standin s;
  // Something has to listen on the plain port, or a client that did follow the redirect would
  // merely be refused and leave no trace.
  silent_listener plain(8080);
  // A 307 repeats the POST with its body, so following it would send the ticket over unencrypted
  // HTTP.
  s.route(post(session_path),
          {{"status", 307}, {"headers", {{"Location", "http://" + std::string(lumra::settings::panel_host) + ":8080/x"}}}});
  auto c = client();
  stopwatch w;
  EXPECT_EQ(signin::open_client_session(*c, "TICKET-0123456789").error(), NetError::Unreachable);
  EXPECT_LT(w.seconds(), 2.0);
  EXPECT_FALSE(plain.was_connected()) << "the ticket must not travel in clear";
}

TEST(redirects, endless_redirects_are_unreachable) {
  test_support::platform_standin s;
  s.route(post(refresh_path),
          {{"status", 307}, {"headers", {{"Location", std::string(lumra::settings::platform_origin) + refresh_path}}}});
  auto c = client();
  EXPECT_EQ(signin::refresh_session(*c, "stored").error(), NetError::Unreachable);
  const auto n = s.requests_to(refresh_path).size();
  // More than one request proves that redirects were followed at all; 21 allows for the first
  // request and twenty redirects.
  EXPECT_GT(n, 1u);
  EXPECT_LE(n, 21u);
}

TEST(fallback_client, plain_defaults) {
  test_support::platform_standin s;
  s.route(post(refresh_path), {{"status", 200}, {"json", good_refresh}});
  auto c = signin::fallback_client();
  ASSERT_TRUE(c);
  // The two factories are told apart by their limits, 30 s here against 8 s for the usual client,
  // and by the user-agent header, which this one does not send.
  EXPECT_EQ(c->request_timeout(), seconds(30));
  EXPECT_EQ(client()->request_timeout(), seconds(8));
  ASSERT_TRUE(signin::refresh_session(*c, "stored").ok());
  const auto got = s.requests_to(refresh_path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0]["headers"].contains("user-agent"));
  EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
}

TEST(signin_client, writes_no_secret_anywhere) {
  test_support::platform_standin s;
  // Each secret has its own text, so a search that finds one tells which value leaked.
  const std::string access = "ACCESS-7f3a9c-secret";
  const std::string refresh = "REFRESH-b81e04-secret";
  const std::string ticket = "TICKET-55d2c1-secret";
  const std::string session_refresh = "SESSIONRT-0a9f-secret";
  s.route(post(refresh_path), {{"status", 200}, {"json", {{"token", access}, {"refreshToken", refresh}}}});
  s.route(post(ticket_path), {{"status", 200}, {"json", {{"ticket", ticket}}}});
  // The refused session and the failed logout carry secrets in their bodies, so the error paths
  // are covered as well as the successful ones.
  s.route(post(session_path), {{"status", 401}, {"json", {{"refreshToken", session_refresh}}}});
  s.route(post(logout_path), {{"status", 500}, {"body", refresh}});
  const std::string out = captured_output([&] {
    // The client is created inside the capture so that anything printed during its setup or
    // destruction counts too.
    auto c = client();
    EXPECT_TRUE(signin::refresh_session(*c, refresh).ok());
    EXPECT_TRUE(signin::mint_ticket(*c, access).ok());
    // A token that cannot be sent is the likeliest to be quoted in a message, so that refusal is
    // exercised as well.
    EXPECT_FALSE(signin::mint_ticket(*c, access + "\r\nX: y").ok());
    EXPECT_FALSE(signin::open_client_session(*c, ticket).ok());
    signin::logout_everywhere(*c, refresh);
  });
  for (const auto* secret : {&access, &refresh, &ticket, &session_refresh}) {
    EXPECT_EQ(out.find(*secret), std::string::npos) << "a secret reached the output";
  }
  // Stricter than the search above: the client must print nothing at all. A failed EXPECT inside
  // the closure also lands here, since gtest reports to standard output.
  EXPECT_EQ(out, "");
}

}  // namespace
