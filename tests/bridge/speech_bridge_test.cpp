// The speech bridge in a real web view: the page's fake shell API records the
// commands the bridge sends, and the page reports what it received.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge_harness.hpp"
#include "lumra/settings.hpp"

namespace {

using bridge_test::https_origin;
using bridge_test::page_view;
using bridge_test::panel_address;
using nlohmann::json;

// The panel host's origin, which the top document has. It serves as the expected sender and target
// of pongs and as the start of the child frame's address.
const std::string own_origin = https_origin(lumra::settings::panel_host);
const std::string domain(lumra::settings::platform_domain);

// Reads the bridge as plain text, so no web view is opened here.
TEST(bridge_script_file, ends_with_the_second_call_and_holds_one_domain_token) {
  const std::string script = bridge_test::read_bridge_file();
  // The embedding takes the file as it is: a trailing line feed would end the init script.
  ASSERT_GE(script.size(), 5U);
  // The size check has to come first. size() - 5 is unsigned, so on a shorter file it would wrap
  // to a huge position and substr would throw instead of reporting a failed check.
  EXPECT_EQ(script.substr(script.size() - 5), "})();");
  const std::string token = "\"__LUMRA_PLATFORM_DOMAIN__\"";
  const auto first = script.find(token);
  ASSERT_NE(first, std::string::npos);
  // The quotes are part of the token, so only the whole JS string literal is counted. Searching
  // from first + 1 finds a second one anywhere later in the file.
  EXPECT_EQ(script.find(token, first + 1), std::string::npos);
}

// Gives each test its own page server and web view. A test that needs other init scripts calls
// open() again, and one that needs only a clean page calls reload().
class speech_bridge : public ::testing::Test {
 protected:
  // The pages must be served before open(), because open() navigates at once.
  void SetUp() override {
    bridge_test::serve_pages(standin_);
    open({bridge_test::init_script(panel_address(), "fa")});
  }

  void open(std::vector<std::string> scripts) {
    // Destroys the old view before the new one is built. With the assignment alone, make_unique
    // would run first and two views would exist for a moment.
    view_.reset();
    view_ = std::make_unique<page_view>(bridge_test::view_options{std::move(scripts)});
    reload();
  }

  // A fresh document: new globals, new probe.
  void reload() { ASSERT_EQ(view_->navigate(panel_address()), panel_address()); }

  json run(const std::string& body) { return view_->run(body); }

  test_support::platform_standin standin_;
  std::unique_ptr<page_view> view_;
};

TEST_F(speech_bridge, init_script_globals_are_set_before_page_scripts) {
  // The whole object is compared, so a key that is missing, added or renamed in the page's record
  // fails the test as well as a wrong value.
  EXPECT_EQ(run("return window.seenAtStart;"), (json{{"panelUrl", panel_address()},
                                                     {"bootLang", "fa"},
                                                     {"bridgeInstalled", true},
                                                     {"desktop", true},
                                                     {"scopeGuard", true},
                                                     {"scopeTarget", "function"}}));

  // The bridge leaves an empty boot language alone.
  open({bridge_test::init_script(panel_address(), "")});
  EXPECT_EQ(run("return window.seenAtStart.bootLang;"), "");
}

TEST_F(speech_bridge, child_frame_runs_neither_part) {
  // The frame sits at the launcher root of the start host: a guard running in it would move it.
  const json got = run(R"js(
    harness.addFrame("/?frame=1");
    await harness.until(() => harness.reports.some(r => r.report === "frame"));
    await harness.settle(500);
    return {report: harness.reports.find(r => r.report === "frame"), href: frames[0].location.href};
  )js");
  // JSON has no undefined value, so the frame's report is expected to spell it as this word.
  const std::string undefined = "undefined";
  EXPECT_EQ(got["report"]["bridgeInstalled"], undefined);
  EXPECT_EQ(got["report"]["desktop"], undefined);
  EXPECT_EQ(got["report"]["scopeGuard"], undefined);
  EXPECT_EQ(got["report"]["scopeTarget"], undefined);
  EXPECT_EQ(got["report"]["panelUrl"], undefined);
  EXPECT_EQ(got["href"], own_origin + "/?frame=1");
}

TEST_F(speech_bridge, script_injected_twice_installs_once) {
  const std::string script = bridge_test::init_script(panel_address(), "fa");
  open({script, script});
  // The first settle lets the probe started by the ping finish. A speak posted while that probe
  // was still running would be dropped, and its count would then say nothing about double
  // installation.
  const json got = run(R"js(
    harness.useShell({available: "yes"});
    harness.post([{type: "lumra.tts.ping"}]);
    await harness.settle(300);
    harness.post([{type: "lumra.tts.speak", text: "once"}]);
    await harness.settle(300);
    return {probes: harness.commands("tts_available").length, pongs: harness.pongs.length,
            speaks: harness.commands("tts_speak").length};
  )js");
  // Two installed listeners would each answer the ping and each forward the text, giving 2 where 1
  // is expected.
  EXPECT_EQ(got, (json{{"probes", 1}, {"pongs", 1}, {"speaks", 1}}));
}

// Posts every row in one batch and compares what reached tts_speak, in order. A bad lang or rate
// is replaced by its default and the text is still spoken; unusable text drops the whole message.
TEST_F(speech_bridge, speak_messages_reach_tts_speak_normalised) {
  struct row {
    const char* name;
    std::string message;  // a JS object literal
    json sent;            // tts_speak's arguments, or null when the message is dropped
  };
  const auto args = [](json text, json lang, json rate) {
    return json{{"text", std::move(text)}, {"lang", std::move(lang)}, {"rate", std::move(rate)}};
  };
  // Two blanks and 397 x's fill units 1 to 399, and the next blank is unit 400. Cutting there and
  // then trimming leaves the 397 x's. Trimming first would leave 397 x's, a blank and 100 y's, and
  // the cut would then let two y's through.
  const std::string x397(397, 'x');
  std::string emoji200;
  // These four UTF-8 bytes are U+1F600, which JS stores as two code units, so the 400 unit limit
  // holds 400 / 2 = 200 of them.
  for (int i = 0; i < 200; ++i) emoji200 += "\xF0\x9F\x98\x80";
  // The rates mark out the accepted range: 0.1 and 2 are kept, while 0, -1 and 2.5 fall back to
  // 1.0, as do NaN and the string "1.5". An empty lang is still a string and is kept; only a lang
  // of another type becomes fa-IR.
  const std::vector<row> rows = {
      {"defaults", R"({type: "lumra.tts.speak", text: "salam"})", args("salam", "fa-IR", 1.0)},
      {"given lang and rate, text trimmed",
       R"({type: "lumra.tts.speak", text: "  hello \n", lang: "en-US", rate: 1.5})", args("hello", "en-US", 1.5)},
      {"empty lang kept", R"({type: "lumra.tts.speak", text: "empty lang", lang: ""})", args("empty lang", "", 1.0)},
      {"lang not a string", R"({type: "lumra.tts.speak", text: "lang 5", lang: 5})", args("lang 5", "fa-IR", 1.0)},
      {"rate 0", R"({type: "lumra.tts.speak", text: "rate 0", rate: 0})", args("rate 0", "fa-IR", 1.0)},
      {"rate -1", R"({type: "lumra.tts.speak", text: "rate -1", rate: -1})", args("rate -1", "fa-IR", 1.0)},
      {"rate 2.5", R"({type: "lumra.tts.speak", text: "rate 2.5", rate: 2.5})", args("rate 2.5", "fa-IR", 1.0)},
      {"rate NaN", R"({type: "lumra.tts.speak", text: "rate NaN", rate: NaN})", args("rate NaN", "fa-IR", 1.0)},
      {"rate as text", R"({type: "lumra.tts.speak", text: "rate text", rate: "1.5"})", args("rate text", "fa-IR", 1.0)},
      {"rate 2", R"({type: "lumra.tts.speak", text: "rate 2", rate: 2})", args("rate 2", "fa-IR", 2)},
      {"rate 0.1", R"({type: "lumra.tts.speak", text: "rate 0.1", rate: 0.1})", args("rate 0.1", "fa-IR", 0.1)},
      // Cut at 400 code units first, then trimmed: the blank at unit 400 goes, the y's never count.
      {"500 characters", R"({type: "lumra.tts.speak", text: "  " + "x".repeat(397) + " " + "y".repeat(100)})",
       args(x397, "fa-IR", 1.0)},
      // 250 astral characters are 500 code units: 200 of them fit.
      {"code units, not characters", "{type: \"lumra.tts.speak\", text: \"\\u{1F600}\".repeat(250)}",
       args(emoji200, "fa-IR", 1.0)},
      {"blank text", R"({type: "lumra.tts.speak", text: " \t\n "})", nullptr},
      {"no text", R"({type: "lumra.tts.speak"})", nullptr},
      {"text not a string", R"({type: "lumra.tts.speak", text: 42})", nullptr},
  };
  // Built as JS source and not as JSON, since rows use NaN, repeat() and unquoted keys. The comma
  // after the last row adds no element in a JS array literal.
  std::string messages = "[";
  json expected = json::array();
  for (const auto& r : rows) {
    messages += r.message + ",";
    // Dropped rows are posted too but add nothing here, so expected is shorter than rows: 13
    // entries for 16 messages.
    if (!r.sent.is_null()) expected.push_back(r.sent);
  }
  messages += "]";

  // The speech commands fail as they do without a backend: the page must not see that.
  const json got = run("const messages = " + messages + ";" + R"js(
    harness.useShell({available: "yes", commandsFail: true});
    harness.post([{type: "lumra.tts.ping"}]);
    await harness.until(() => harness.pongs.length === 1);
    harness.post(messages);
    await harness.settle(300);
    return {sent: harness.commands("tts_speak").map(c => c.args), unhandled: harness.unhandled};
  )js");
  // Must stop the test on a mismatch, because the loop below indexes both arrays by the same
  // counter.
  ASSERT_EQ(got["sent"].size(), expected.size()) << got["sent"].dump();
  // i walks all rows and k only those that were sent. k moves on only after a comparison, so a
  // dropped row placed anywhere in the table would not shift the names against the results.
  for (std::size_t i = 0, k = 0; i < rows.size(); ++i) {
    if (rows[i].sent.is_null()) continue;
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(got["sent"][k], expected[k]);
    ++k;
  }
  // The shell is set to fail its commands, so a rejected promise the bridge left uncaught would be
  // listed here.
  EXPECT_EQ(got["unhandled"], json::array());
}

TEST_F(speech_bridge, only_ping_and_spoken_text_start_the_probe) {
  // The first batch holds messages that must not reach the shell at all. slice() copies the call
  // list at that point; without it, before and after would be the same array and both would show
  // the later calls.
  const json got = run(R"js(
    harness.useShell({available: "yes"});
    harness.post([{type: "lumra.tts.stop"}, {type: "lumra.tts.speak", text: "   "},
                  {type: "lumra.tts.speak", text: 7}, {type: "lumra.tts.pong"}, {type: "lumra.tts.other"}]);
    await harness.settle(300);
    const before = harness.calls.slice();
    harness.post([{type: "lumra.tts.ping"}]);
    await harness.settle(300);
    harness.post([{type: "lumra.tts.stop"}]);
    await harness.settle(100);
    return {before: before, after: harness.calls};
  )js");
  EXPECT_EQ(got["before"], json::array());
  // Exactly two calls, in this order. The stop posted before the ping left no trace, while the one
  // posted after the probe had succeeded was forwarded.
  EXPECT_EQ(got["after"], (json{{{"command", "tts_available"}, {"args", json::object()}},
                                {{"command", "tts_stop"}, {"args", json::object()}}}));
}

TEST_F(speech_bridge, ping_is_answered_only_when_native_speech_is_available) {
  struct row {
    const char* available;  // the fake shell's tts_available behaviour, or "none" for no page API
    bool answered;
  };
  const std::vector<row> rows = {
      {"yes", true},    {"truthy", true}, {"no", false},   {"reject", false},
      {"throw", false}, {"plain", false}, {"none", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.available);
    // The bridge keeps the probe's result for the life of the document, so without a reload every
    // row would be answered from the first row's result.
    reload();
    // Two pings: the second is answered from the first probe's result.
    const json got = run(std::string("const mode = \"") + r.available + "\";" + R"js(
      if (mode !== "none") harness.useShell({available: mode});
      harness.post([{type: "lumra.tts.ping"}]);
      await harness.settle(300);
      harness.post([{type: "lumra.tts.ping"}]);
      await harness.settle(300);
      return {probes: harness.commands("tts_available").map(c => c.args), pongs: harness.pongs,
              targets: harness.pongTargets};
    )js");
    // Two pings give two pongs or none. Both the origin the pong came from and the target it was
    // addressed to must be the page's own.
    const json answers = r.answered ? json{own_origin, own_origin} : json::array();
    EXPECT_EQ(got["pongs"], answers);
    EXPECT_EQ(got["targets"], answers);
    // One probe with empty arguments, even after two pings and even when it failed: a negative
    // result is kept and not asked for again. With no page API there is nothing to record a call.
    EXPECT_EQ(got["probes"], std::string(r.available) == "none" ? json::array() : json::array({json::object()}));
  }
}

// The message that starts the probe waits for its result and is then served. Others arriving
// meanwhile are dropped, not queued.
TEST_F(speech_bridge, messages_during_the_first_probe_find_no_speech) {
  struct row {
    const char* name;
    const char* messages;  // posted in one turn while the probe takes 100 ms
    int pongs;
    int speaks;
  };
  // Same two kinds of message, opposite order: in "ping first" the ping is answered and "late" is
  // lost, in "speak first" the text is spoken and the ping is lost.
  const std::vector<row> rows = {
      {"ping first", R"([{type: "lumra.tts.ping"}, {type: "lumra.tts.speak", text: "late"}])", 1, 0},
      {"speak first", R"([{type: "lumra.tts.speak", text: "first"}, {type: "lumra.tts.ping"}])", 0, 1},
      {"stop in between", R"([{type: "lumra.tts.ping"}, {type: "lumra.tts.stop"}])", 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Brings back the state before any probe, which is the only state in which these rows mean
    // anything.
    reload();
    const json got = run(std::string("const messages = ") + r.messages + ";" + R"js(
      harness.useShell({available: "slow"});
      harness.post(messages);
      await harness.settle(400);
      const during = {pongs: harness.pongs.length, speaks: harness.commands("tts_speak").length,
                      stops: harness.commands("tts_stop").length};
      // Once the probe has answered, speech is served.
      harness.post([{type: "lumra.tts.speak", text: "after"}]);
      await harness.settle(200);
      return {during: during, later: harness.commands("tts_speak").length,
              probes: harness.commands("tts_available").length};
    )js");
    // No row expects a stop to be forwarded, including the row that posts one while the probe is
    // running.
    EXPECT_EQ(got["during"], (json{{"pongs", r.pongs}, {"speaks", r.speaks}, {"stops", 0}}));
    // Only "after" is added. If the dropped messages had been held back and replayed, "ping first"
    // would show 2 here and not 1.
    EXPECT_EQ(got["later"], r.speaks + 1);
    EXPECT_EQ(got["probes"], 1);
  }
}

TEST_F(speech_bridge, message_origins_are_trusted_by_host_only) {
  struct row {
    std::string origin;
    bool trusted;
  };
  // Scheme and port do not matter, but the host must be the domain itself, a subdomain behind a
  // dot, localhost or 127.0.0.1. The refused rows cover a bare suffix match, a trusted name used
  // as a prefix, the opaque origin "null", and a host with no scheme.
  const std::vector<row> rows = {
      {"https://" + domain, true},
      {"https://www." + domain, true},
      {"https://deep.sub." + domain + ":8443", true},
      {"http://api." + domain, true},
      {"http://localhost:8080", true},
      {"https://localhost", true},
      {"http://127.0.0.1:3000", true},
      {"https://evil" + domain, false},
      {"https://" + domain + ".foreign.test", false},
      {"https://localhost.foreign.test", false},
      {"https://foreign.test", false},
      {"https://127.0.0.2", false},
      {"null", false},
      {"", false},
      {domain, false},
  };
  // The dumped JSON array is also a valid JS literal, so it can be pasted into the script below as
  // it is.
  json origins = json::array();
  for (const auto& r : rows) origins.push_back(r.origin);
  // After a real ping has probed, each event with a chosen origin shows whether it was served.
  const json got = run("const origins = " + origins.dump() + ";" + R"js(
    harness.useShell({available: "yes"});
    harness.post([{type: "lumra.tts.ping"}]);
    await harness.until(() => harness.pongs.length === 1);
    const out = [];
    for (const origin of origins) {
      harness.pongTargets = [];
      harness.dispatch({type: "lumra.tts.ping"}, origin);
      await harness.settle(0);
      out.push(harness.pongTargets);
    }
    return out;
  )js");
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].origin);
    // The script empties pongTargets before each event, so each entry belongs to one origin. A
    // served ping is answered to that exact origin, scheme and port included.
    EXPECT_EQ(got[i], rows[i].trusted ? json{rows[i].origin} : json::array());
  }
}

TEST_F(speech_bridge, child_frames_get_a_pong_only_from_trusted_origins) {
  struct row {
    std::string frame_origin;
    bool trusted;
  };
  const std::vector<row> rows = {
      {https_origin("www." + domain), true},
      {"https://localhost", true},
      {"https://foreign.test", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.frame_origin);
    // Clears the previous row's frame, reports and probe count.
    reload();
    // The test posts no ping itself; the frame's page does. For the foreign frame no pong is
    // expected, so the last wait is the time in which a wrong one would show up.
    const json got = run("const src = \"" + r.frame_origin + "/frame.html\";" + R"js(
      harness.useShell({available: "yes"});
      harness.addFrame(src);
      await harness.until(() => harness.reports.some(r => r.report === "frame"));
      await harness.until(() => harness.reports.some(r => r.report === "pong"), 1000);
      return {frame: harness.reports.filter(r => r.report === "frame").map(r => r.frameOrigin),
              pongs: harness.reports.filter(r => r.report === "pong"),
              probes: harness.commands("tts_available").length};
    )js");
    // Shows that the frame really loaded and ran. Without this, an empty pong list would also come
    // from a frame that never asked.
    EXPECT_EQ(got["frame"], json{r.frame_origin});
    if (r.trusted) {
      // Answered to the frame that asked, from the top document.
      EXPECT_EQ(got["pongs"],
                (json{{{"report", "pong"}, {"pongOrigin", own_origin}, {"frameOrigin", r.frame_origin}}}));
      EXPECT_EQ(got["probes"], 1);
    } else {
      EXPECT_EQ(got["pongs"], json::array());
      // A ping from a foreign origin is refused before it can start the probe, not only left
      // without an answer.
      EXPECT_EQ(got["probes"], 0);
    }
  }
}

}  // namespace
