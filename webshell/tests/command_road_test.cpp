// The gate's order of checks and its refusal texts, and the argument
// conventions, with real windows of a running shell.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <lumra/settings.hpp>
#include <webshell/app.hpp>
#include <webshell/command_args.hpp>
#include <webshell/gate.hpp>

#include "core.hpp"
#include "gate.hpp"
#include "probe.hpp"

namespace {

using nlohmann::json;
using webshell::command_reply;

// Hands made-up page calls straight to the gate of a running shell, without any page script, and
// checks who gets which answer. The windows, the grants and the caller's address are chosen so
// that each refusal can be reached on its own, and lists of dispatched names show how far a call
// came. Further tests deliver the same call twice, and read command arguments of different JSON
// kinds. The key is fixed here so that tests can pass it or spoil it.
const std::string key = "0123456789abcdefghij";
// An https page on the panel host, which the remote grants below accept.
const std::string panel_page = "https://" + std::string(lumra::settings::panel_host) + "/app/thoughtloft";

// Runs a shell with windows "main", "lumra-game" and "lumra-battle-7" and hands it to `body`.
void with_shell(webshell::shell_config config, const std::function<void(webshell::app&)>& body) {
  std::vector<webshell::window_options> windows(3);
  windows[0].label = "main";
  windows[1].label = "lumra-game";
  // Matches the pattern "lumra-battle-*". The label "lumra-game" matches neither pattern, which
  // makes it the window without grants.
  windows[2].label = "lumra-battle-7";
  // Turns a shell that failed to run the body into a test failure; otherwise its checks would be
  // skipped silently.
  EXPECT_TRUE(probe::with_windows(std::move(config), key, std::move(windows), body));
}

// Builds a grant for "main" and the battle windows. Without an origin it covers the shell's local
// pages, otherwise pages that match the given pattern.
webshell::command_grant grant(std::optional<std::string> origin) {
  webshell::command_grant g;
  for (const char* text : {"main", "lumra-battle-*"}) g.window_patterns.push_back(*webshell::label_glob::compile(text));
  if (origin) {
    g.origin = *whatwg_url::compile_origin_pattern(*origin);
  } else {
    g.origin = webshell::local_origin{};
  }
  return g;
}

// Each listed name gets two grants, one for local pages and one for the panel host over https, so
// the same host over http is refused. Some names are granted although nothing implements them,
// which separates "not allowed" from "not found".
std::shared_ptr<webshell::command_gate> small_gate(bool has_own_catalog) {
  auto gate = std::make_shared<webshell::command_gate>();
  gate->has_own_catalog = has_own_catalog;
  for (const char* name :
       {"tts_stop", "qelvi_devtools", "plugin:window|title", "plugin:window|is_visible", "plugin:tray|new"}) {
    gate->allowed.emplace(
        name, std::vector{grant(std::nullopt), grant("https://" + std::string(lumra::settings::panel_host))});
  }
  return gate;
}

// Keeps "no reply" apart from a reply whose value is null, as the plain success of tts_stop is.
struct outcome {
  bool answered = false;
  json value;  // the Ok value, or {"error": text}
};

struct road {
  webshell::app& shell;
  std::vector<std::string> dispatched;
  std::vector<std::string> family_calls;
  // Each call carries fresh ids, as a page's calls do.
  std::uint32_t next_id = 1;

  // Sends one call through the gate and returns what it answered. The reply writes into a local
  // variable, so this suits commands that answer before the gate returns; a later reply needs
  // storage that lives longer.
  outcome call(const std::string& name, const std::string& window_label = "main", const std::string& page = panel_page,
               const std::string& with_key = key) {
    auto caller = shell.get_window(window_label);
    auto url = whatwg_url::parse(page);
    EXPECT_TRUE(caller && url) << window_label << " " << page;
    outcome seen;
    webshell::reply_channel reply([&seen](command_reply r) {
      seen.answered = true;
      seen.value = r.is_ok() ? r.value : json{{"error", r.value}};
    });
    // The gate remembers id pairs, so reusing one would return an earlier reply instead of running
    // the checks. The calls use 1 and 2, then 3 and 4, and so on.
    const std::uint32_t callback_id = next_id++;
    const std::uint32_t error_id = next_id++;
    webshell::detail::page_call call{{name, json::object(), with_key, callback_id, error_id}, *caller, *url, reply};
    webshell::detail::gate_page_command(webshell::detail::handle_access::core_of(shell), std::move(call));
    return seen;
  }
};

// The dispatcher records each name before deciding, so the list shows which calls passed the gate
// even when the command turns out to be unknown. The list is held by reference and must outlive
// the shell.
webshell::shell_config config_with(std::shared_ptr<webshell::command_gate> gate, std::vector<std::string>& dispatched) {
  auto config = probe::test_config();
  config.gate = std::move(gate);
  config.dispatcher = [&dispatched](webshell::command_request& request) {
    dispatched.push_back(request.name);
    if (request.name != "tts_stop") return false;
    request.reply.send(command_reply::ok());
    return true;
  };
  return config;
}

// Stands in for the shell's own "window" family.
void add_window_family(webshell::app& shell, std::vector<std::string>& calls) {
  auto& core = webshell::detail::handle_access::core_of(shell);
  // The list of families is shared within the shell, so it is changed under its lock.
  std::lock_guard lock(core.families_lock);
  // In front of the shell's own "window" family, so the gate finds this one.
  core.families.insert(core.families.begin(), {"window", [&calls](webshell::command_request& request) {
                                                 calls.push_back(request.name);
                                                 if (request.name != "title") return false;
                                                 request.reply.send(command_reply::ok("probe"));
                                                 return true;
                                               }});
}

// Has the same shape as a recorded error, so the two compare directly.
json refusal(const std::string& text) { return json{{"error", text}}; }

// Each row differs from an accepted call in one respect, such as case, window, scheme or name, so
// the text shows which check refused it.
TEST(command_gate, checks_in_order_and_answers_every_refusal_with_its_text) {
  std::vector<std::string> dispatched;
  with_shell(config_with(small_gate(true), dispatched), [&](webshell::app& a) {
    road r{a, {}, {}};
    add_window_family(a, r.family_calls);
    const std::string http_page = "http://" + std::string(lumra::settings::panel_host) + "/";
    struct row {
      std::string name, label, page;
      std::optional<json> answer;  // nothing: no reply at all
    };
    // The two tray rows fix the order of checks: from "main" the grant passes and the missing
    // family is reported, while from "lumra-game" the grant fails first and the caller does not
    // learn that the family is missing. Names are compared whole and with case, so "TTS_STOP" and
    // "plugin:window|title|x" match no grant.
    const row rows[] = {
        {"tts_stop", "main", panel_page, json(nullptr)},
        {"tts_stop", "lumra-battle-7", "lumra-app://localhost/index.html", json(nullptr)},
        {"TTS_STOP", "main", panel_page, refusal("Command TTS_STOP not allowed by ACL")},
        {"tts_stop", "lumra-game", panel_page, refusal("Command tts_stop not allowed by ACL")},
        {"tts_stop", "main", http_page, refusal("Command tts_stop not allowed by ACL")},
        {"qelvi_devtools", "main", panel_page, refusal("Command qelvi_devtools not found")},
        {"plugin:window|title", "main", panel_page, json("probe")},
        {"plugin:window|is_visible", "main", panel_page, refusal("Command is_visible not found")},
        {"plugin:window|close", "main", panel_page, refusal("Command plugin:window|close not allowed by ACL")},
        {"plugin:window|title|x", "main", panel_page, refusal("Command plugin:window|title|x not allowed by ACL")},
        {"plugin:window", "main", panel_page, refusal("Command plugin:window not allowed by ACL")},
        {"plugin:tray|new", "main", panel_page, refusal("plugin tray not found")},
        {"plugin:tray|new", "lumra-game", panel_page, refusal("Command plugin:tray|new not allowed by ACL")},
        // The channel's fetch needs no grant; the family checks what it hands out.
        {"plugin:__channel__|fetch", "lumra-game", http_page, refusal("`id` must be an unsigned 32-bit number")},
    };
    for (const auto& c : rows) {
      auto seen = r.call(c.name, c.label, c.page);
      // Checked apart from the value, because a silent drop would otherwise look like a null
      // result.
      EXPECT_EQ(seen.answered, c.answer.has_value()) << c.name << " in " << c.label;
      if (c.answer && seen.answered) {
        EXPECT_EQ(seen.value, *c.answer) << c.name << " in " << c.label;
      }
    }
    // Of the calls with plain names, the three that held a grant arrive here; qelvi_devtools is
    // among them because "not found" is decided after dispatch.
    EXPECT_EQ(dispatched, (std::vector<std::string>{"tts_stop", "tts_stop", "qelvi_devtools"}));
    // Both granted names reach the family, while "close" and the malformed names stop at the gate.
    EXPECT_EQ(r.family_calls, (std::vector<std::string>{"title", "is_visible"}));

    // A wrong key is checked before anything else and gets no answer at all.
    dispatched.clear();
    // The real key ends in "j", so this one has the right length and differs in its last
    // character. The loop also tries a key that is one character too long and an empty one.
    std::string near = key;
    near.back() = 'k';
    // With the right key these four names would give a success, a grant refusal, a missing family
    // and an argument error, so silence for all of them shows that the key is checked first.
    for (const char* name : {"tts_stop", "TTS_STOP", "plugin:tray|new", "plugin:__channel__|fetch"}) {
      EXPECT_FALSE(r.call(name, "main", panel_page, near).answered) << name;
      EXPECT_FALSE(r.call(name, "main", panel_page, key + "x").answered) << name;
      EXPECT_FALSE(r.call(name, "main", panel_page, "").answered) << name;
    }
    EXPECT_TRUE(dispatched.empty());
  });
}

// Without its own catalog the gate lets local pages call plain commands without a grant. Remote
// pages and plugin commands still need one.
TEST(command_gate, without_an_own_catalog_local_pages_reach_the_dispatcher_ungranted) {
  std::vector<std::string> dispatched;
  with_shell(config_with(small_gate(false), dispatched), [&](webshell::app& a) {
    road r{a, {}, {}};
    // The window "lumra-game" matches no pattern, so nothing but the local address can have let
    // this call through.
    EXPECT_EQ(r.call("lumra_other", "lumra-game", "lumra-app://localhost/").value,
              refusal("Command lumra_other not found"));
    EXPECT_EQ(r.call("lumra_other", "main", panel_page).value, refusal("Command lumra_other not allowed by ACL"));
    // The close command is not in the table, and being local does not help a plugin command.
    EXPECT_EQ(r.call("plugin:window|close", "main", "lumra-app://localhost/").value,
              refusal("Command plugin:window|close not allowed by ACL"));
    EXPECT_EQ(dispatched, std::vector<std::string>{"lumra_other"});
  });
}

// A null gate must refuse rather than let calls pass, even for a command the dispatcher knows.
TEST(command_gate, a_shell_without_tables_grants_nothing) {
  std::vector<std::string> dispatched;
  with_shell(config_with(nullptr, dispatched), [&](webshell::app& a) {
    road r{a, {}, {}};
    EXPECT_EQ(r.call("tts_stop").value, refusal("Command tts_stop not allowed by ACL"));
    EXPECT_TRUE(dispatched.empty());
  });
}

// A call delivered again with the same ids from the same window, as the page
// resends one whose scheme request got no answer: it runs once, and every
// delivery gets the one reply.
TEST(command_gate, a_resent_call_runs_once_and_gets_the_first_reply) {
  std::vector<std::string> dispatched;
  // Keeps the reply of the slow command, so the test decides when the first call is answered and
  // can resend it before that.
  std::vector<webshell::reply_channel> held;
  auto gate = small_gate(true);
  // Added to the table because the gate would otherwise refuse the command before it could be held
  // back.
  gate->allowed.emplace("lumra_slow", std::vector{grant("https://" + std::string(lumra::settings::panel_host))});
  auto config = probe::test_config();
  config.gate = gate;
  config.dispatcher = [&](webshell::command_request& request) {
    dispatched.push_back(request.name);
    if (request.name == "lumra_slow") {
      held.push_back(request.reply);
    } else {
      // Replies with the number of calls dispatched so far, so a call that ran again would give a
      // different value than its first reply.
      request.reply.send(command_reply::ok(static_cast<int>(dispatched.size())));
    }
    return true;
  };
  with_shell(std::move(config), [&](webshell::app& a) {
    std::vector<outcome> seen;
    // The reply callbacks and the returned references point into this vector, so it must not
    // reallocate. The test keeps well below 32 entries, partly because the long loop further down
    // removes its own.
    seen.reserve(32);
    auto deliver = [&](const std::string& name, std::uint32_t callback_id, std::uint32_t error_id,
                       const std::string& label = "main", const std::string& with_key = key) -> const outcome& {
      auto& got = seen.emplace_back();
      webshell::reply_channel reply([&got](command_reply r) {
        // A delivery that receives two replies fails here, before the second could overwrite the
        // first.
        EXPECT_FALSE(got.answered) << "answered twice";
        got.answered = true;
        got.value = r.is_ok() ? r.value : json{{"error", r.value}};
      });
      webshell::detail::gate_page_command(
          webshell::detail::handle_access::core_of(a),
          webshell::detail::page_call{{name, json::object(), with_key, callback_id, error_id}, *a.get_window(label),
                                      *whatwg_url::parse(panel_page), reply});
      return got;
    };

    // The resend comes before the first call has replied.
    const auto& first = deliver("lumra_slow", 10, 11);
    // Uses the same ids from the same window, so it joins the waiting call instead of being
    // dispatched again.
    const auto& resent = deliver("lumra_slow", 10, 11);
    EXPECT_EQ(dispatched, std::vector<std::string>{"lumra_slow"});
    EXPECT_FALSE(first.answered || resent.answered);
    // Stops the test here if nothing was held, since the next line uses the first element.
    ASSERT_EQ(held.size(), 1u);
    // One send has to answer both deliveries.
    held[0].send(command_reply::ok("done"));
    EXPECT_TRUE(first.answered && resent.answered);
    EXPECT_EQ(first.value, "done");
    EXPECT_EQ(resent.value, "done");

    // The resend comes after the reply.
    dispatched.clear();
    EXPECT_EQ(deliver("tts_stop", 20, 21).value, 1);
    // A second run would have answered 2.
    EXPECT_EQ(deliver("tts_stop", 20, 21).value, 1);
    EXPECT_EQ(dispatched.size(), 1u);
    // A refusal is the reply as well.
    EXPECT_EQ(deliver("TTS_STOP", 22, 23).value, refusal("Command TTS_STOP not allowed by ACL"));
    EXPECT_EQ(deliver("TTS_STOP", 22, 23).value, refusal("Command TTS_STOP not allowed by ACL"));
    // The refused calls did not reach the dispatcher, so the count stays at one.
    EXPECT_EQ(dispatched.size(), 1u);

    // Other ids, or the same ids from another window, are other calls.
    EXPECT_EQ(deliver("tts_stop", 20, 24).value, 2);
    EXPECT_EQ(deliver("tts_stop", 25, 21).value, 3);
    EXPECT_EQ(deliver("tts_stop", 20, 21, "lumra-battle-7").value, 4);

    // A call with a wrong key is dropped and not remembered: the same ids
    // with the right key run.
    EXPECT_FALSE(deliver("tts_stop", 30, 31, "main", key + "x").answered);
    EXPECT_EQ(dispatched.size(), 4u);
    // Had the dropped call been remembered, this one would have stayed silent; instead it is the
    // fifth to run.
    EXPECT_EQ(deliver("tts_stop", 30, 31).value, 5);

    // A pair the window has long let go of runs again: the memory is bounded.
    for (std::uint32_t i = 0; i < webshell::detail::taken_calls::capacity; ++i) {
      deliver("tts_stop", 1000 + i, 1000 + i);
      // Frees the slot again, so the vector does not grow past its reserved space; the reply has
      // already been received by then.
      seen.pop_back();
    }
    EXPECT_TRUE(deliver("tts_stop", 20, 21).answered);
    // Five calls ran before the loop, the loop adds `capacity`, and the forgotten pair runs once
    // more: 5 + capacity + 1.
    EXPECT_EQ(dispatched.size(), 6u + webshell::detail::taken_calls::capacity);
  });
}

// What taking one argument gave: the value (null for none) or {"error": text}.
template <class T>
json taken(const lumra::result<T>& r) {
  if (!r.ok()) return json{{"error", r.error()}};
  // A required text is the value itself, while the other kinds hold an optional whose empty state
  // becomes null.
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return r->has_value() ? json(**r) : json(nullptr);
  }
}

// Table of payloads for one made-up command name. The texts are compared in full because callers
// get to see them, so a change in wording counts as a failure.
TEST(command_args, take_each_kind_by_name_with_the_exact_failure_texts) {
  enum class kind { required_text, optional_text, optional_number, optional_count };
  struct row {
    kind what;
    std::string args;  // JSON text, or "bytes" for a raw-byte payload
    json expected;
  };
  // Every failure names the argument and the command first; the rows add just the reason.
  const std::string speak = "invalid args `text` for command `tts_speak`: ";
  const std::string total = "invalid args `total` for command `tts_speak`: ";
  // An empty string is a value, not a missing one, and null is "none" for optional kinds but a
  // type error for the required one. A payload that is not an object counts as lacking the key.
  // Counts accept 0 up to 18446744073709551615, the largest unsigned 64-bit number, and refuse
  // floating point even when it is whole: 1.0 fails, and 1e3 is reported as 1000.0.
  const row rows[] = {
      {kind::required_text, R"({"text":"hi","extra":1})", "hi"},
      {kind::required_text, R"({"text":""})", ""},
      {kind::required_text, "{}", refusal(speak + "command tts_speak missing required key text")},
      {kind::required_text, "[]", refusal(speak + "command tts_speak missing required key text")},
      {kind::required_text, R"("text")", refusal(speak + "command tts_speak missing required key text")},
      {kind::required_text, R"({"text":5})", refusal(speak + "invalid type: integer `5`, expected a string")},
      {kind::required_text, R"({"text":null})", refusal(speak + "invalid type: null, expected a string")},
      {kind::required_text, R"({"Text":"hi"})", refusal(speak + "command tts_speak missing required key text")},
      {kind::required_text, "bytes",
       refusal(speak + "command tts_speak expected a value for key text but the IPC call used a bytes payload")},
      {kind::optional_text, "{}", nullptr},
      {kind::optional_text, R"({"text":null})", nullptr},
      {kind::optional_text, R"({"text":"fa"})", "fa"},
      {kind::optional_text, R"({"text":true})", refusal(speak + "invalid type: boolean `true`, expected a string")},
      {kind::optional_text, R"({"text":["a"]})", refusal(speak + "invalid type: sequence, expected a string")},
      {kind::optional_text, "bytes",
       refusal(speak + "command tts_speak expected a value for key text but the IPC call used a bytes payload")},
      {kind::optional_number, R"({"text":1.5})", 1.5},
      {kind::optional_number, R"({"text":-3})", -3.0},
      {kind::optional_number, R"({"text":2e2})", 200.0},
      {kind::optional_number, "{}", nullptr},
      {kind::optional_number, R"({"text":"1"})", refusal(speak + "invalid type: string \"1\", expected a number")},
      {kind::optional_number, R"({"text":{}})", refusal(speak + "invalid type: map, expected a number")},
      {kind::optional_count, R"({"total":5})", 5},
      {kind::optional_count, R"({"total":0})", 0},
      {kind::optional_count, R"({"total":18446744073709551615})", 18446744073709551615ULL},
      {kind::optional_count, R"({"total":null})", nullptr},
      {kind::optional_count, "7", nullptr},
      {kind::optional_count, R"({"total":-1})", refusal(total + "invalid value: integer `-1`, expected u64")},
      {kind::optional_count, R"({"total":1.5})", refusal(total + "invalid type: floating point `1.5`, expected u64")},
      {kind::optional_count, R"({"total":1.0})", refusal(total + "invalid type: floating point `1.0`, expected u64")},
      {kind::optional_count, R"({"total":1e3})",
       refusal(total + "invalid type: floating point `1000.0`, expected u64")},
      {kind::optional_count, R"({"total":"5"})", refusal(total + "invalid type: string \"5\", expected u64")},
      {kind::optional_count, "bytes",
       refusal(total + "command tts_speak expected a value for key total but the IPC call used a bytes payload")},
  };
  with_shell(probe::test_config(), [&](webshell::app& a) {
    for (const auto& c : rows) {
      // Starts as raw bytes and is replaced by the parsed JSON unless the row asks for bytes.
      webshell::command_payload args = webshell::byte_buffer{1, 2, 3};
      if (c.args != "bytes") args = json::parse(c.args);
      // The reply channel is left empty because failures come back as return values and are not
      // sent to a page.
      webshell::command_request request{"tts_speak", std::move(args), *a.get_window("main"), a, {}};
      json got;
      // The count is read from "total" and the other kinds from "text", matching the two prefixes
      // above.
      switch (c.what) {
        case kind::required_text:
          got = taken(webshell::required_text(request, "text"));
          break;
        case kind::optional_text:
          got = taken(webshell::optional_text(request, "text"));
          break;
        case kind::optional_number:
          got = taken(webshell::optional_number(request, "text"));
          break;
        case kind::optional_count:
          got = taken(webshell::optional_count(request, "total"));
          break;
      }
      // The arguments are printed on failure, as they identify the row.
      EXPECT_EQ(got, c.expected) << c.args;
    }
  });
}

}  // namespace
