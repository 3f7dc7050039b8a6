// Reading page calls off the two transports, without a web view: what the
// page's own fetch cannot send (no Origin, odd bytes in it) and the edges of
// the name, the ids, the content type and the JSON reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_request.hpp"

namespace {

using nlohmann::json;
using namespace webshell::detail;

// The well-formed baseline: sent unchanged it should read as a call, so a test that alters one
// field knows which field caused the outcome.
scheme_request post(std::string body = "{}") {
  return {"POST", "/cmd", "https://app.example", "application/json", "1", "2", "key", std::move(body)};
}

TEST(scheme_request_reader, answers_malformed_posts_with_their_reason) {
  struct row {
    const char* name;
    scheme_request request;
    unsigned status;
    std::string body;
  };
  // Each row gets its own fresh copy of the baseline with one change, so no row's change leaks
  // into the next.
  auto with = [](auto change) {
    scheme_request r = post();
    change(r);
    return r;
  };
  // An empty expected body has two meanings. With status 200 the answer's body must be empty; with
  // status 500 the text comes from the JSON reader and only its prefix is checked. The origin text
  // "null" is present but does not parse as a URL without a base, so its reason differs from that
  // of a missing header.
  const row rows[] = {
      {"options", with([](auto& r) { r.method = "OPTIONS"; }), 200, ""},
      {"delete", with([](auto& r) { r.method = "DELETE"; }), 405, "only POST and OPTIONS are allowed"},
      {"lower-case post", with([](auto& r) { r.method = "post"; }), 405, "only POST and OPTIONS are allowed"},
      {"no origin", with([](auto& r) { r.origin.reset(); }), 500, "missing Origin header"},
      {"origin with a raw UTF-8 byte", with([](auto& r) { r.origin = "https://\xc3\xa9.example"; }), 500,
       "Origin header value must be a string"},
      {"opaque origin", with([](auto& r) { r.origin = "null"; }), 500, "Origin header is not a valid URL"},
      {"no error id", with([](auto& r) { r.error_id.reset(); }), 500, "missing Lumra-Error header"},
      {"empty id", with([](auto& r) { r.callback_id = ""; }), 500,
       "Lumra-Callback header value must be a decimal 32-bit number"},
      {"id with a plus sign", with([](auto& r) { r.callback_id = "+1"; }), 500,
       "Lumra-Callback header value must be a decimal 32-bit number"},
      {"no type", with([](auto& r) { r.content_type.reset(); }), 500, "unknown content type"},
      {"form type", with([](auto& r) { r.content_type = "application/x-www-form-urlencoded"; }), 500,
       "unknown content type"},
      {"trailing garbage", post("{} x"), 500, ""},
      {"lone surrogate escape", post(R"("\ud800")"), 500, ""},
  };
  for (const auto& r : rows) {
    auto outcome = read_scheme_request(r.request);
    // The pointer is null when the reader accepted the request as a call, so the assertion must
    // come before the first dereference.
    const auto* answer = std::get_if<scheme_answer>(&outcome);
    ASSERT_NE(answer, nullptr) << r.name;
    EXPECT_EQ(answer->status, r.status) << r.name;
    if (r.body.empty() && r.status == 500) {
      EXPECT_TRUE(answer->body.starts_with("invalid JSON: ")) << r.name << ": " << answer->body;
    } else {
      EXPECT_EQ(answer->body, r.body) << r.name;
    }
    // Only the OPTIONS row expects no content type. The two bad JSON rows also have an empty body
    // column, but their status of 500 makes them expect "text/plain".
    EXPECT_EQ(answer->content_type, r.body.empty() && r.status == 200 ? "" : "text/plain") << r.name;
  }
}

TEST(scheme_request_reader, reads_the_name_ids_origin_and_payload) {
  scheme_request r = post(R"({"n": 5, "neg": -5, "f": 1.5, "e": 1e3, "s": "x\u00e9", "a": [null, true]})");
  // The leading slash is dropped and the rest is percent-decoded once: %3A gives ":", %7C gives
  // "|" and %2F gives "/". %FF decodes to a byte that is not valid UTF-8 and becomes U+FFFD (EF BF
  // BD), while %zz is not hexadecimal and stays as written.
  r.path = "/plugin%3Aapp%7Cname%2F%FF%zz";
  // The ids sit at both ends of the 32-bit range: 4294967295 is 2^32 - 1, and 0 must count as a
  // real id, not as a missing one.
  r.callback_id = "4294967295";
  r.error_id = "0";
  // Mixed case and a charset parameter must still select the JSON reader.
  r.content_type = "Application/JSON; charset=utf-8";
  auto outcome = read_scheme_request(std::move(r));
  ASSERT_TRUE(std::holds_alternative<scheme_call>(outcome)) << std::get<scheme_answer>(outcome).body;
  const auto& call = std::get<scheme_call>(outcome);
  EXPECT_EQ(call.parts.name, "plugin:app|name/\xEF\xBF\xBD%zz");
  EXPECT_EQ(call.parts.callback_id, 4294967295u);
  EXPECT_EQ(call.parts.error_id, 0u);
  EXPECT_EQ(call.parts.key, "key");
  // The header has no path; a special URL with an empty path serialises with "/", hence the
  // trailing slash.
  EXPECT_EQ(call.origin.href(), "https://app.example/");
  const auto& args = std::get<json>(call.parts.args);
  // The same kinds as the JSON type's own reader gives.
  EXPECT_EQ(args, json::parse(R"({"n": 5, "neg": -5, "f": 1.5, "e": 1e3, "s": "x\u00e9", "a": [null, true]})"));
  // JSON equality compares numbers by value across kinds, so 1000 and 1000.0 are equal. The kinds
  // need checks of their own: 1e3 must stay a float although its value is whole.
  EXPECT_TRUE(args["n"].is_number_unsigned());
  EXPECT_TRUE(args["neg"].is_number_integer());
  EXPECT_TRUE(args["e"].is_number_float());

  // The explicit length 3 is needed because the data starts with a zero byte, at which a plain C
  // string would end.
  scheme_request raw = post(std::string("\0\x01\xff", 3));
  raw.content_type = "application/octet-stream";
  auto bytes = read_scheme_request(std::move(raw));
  ASSERT_TRUE(std::holds_alternative<scheme_call>(bytes));
  EXPECT_EQ(std::get<webshell::byte_buffer>(std::get<scheme_call>(bytes).parts.args),
            (webshell::byte_buffer{0x00, 0x01, 0xff}));
}

TEST(channel_message_reader, reads_calls_and_names_what_is_wrong) {
  auto good = read_channel_message(
      R"({"cmd":"tts_stop","callback":7,"error":4294967295,"payload":{"a":1},"options":{"schemeBlocked":true},"key":"k"})");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->name, "tts_stop");
  EXPECT_EQ(good->callback_id, 7u);
  EXPECT_EQ(good->error_id, 4294967295u);
  EXPECT_EQ(good->key, "k");
  EXPECT_EQ(std::get<json>(good->args), json({{"a", 1}}));

  // With `bytes` set, the payload is base64: the four characters carry 24 bits, which are the
  // three bytes 00 01 FF.
  auto bytes = read_channel_message(R"({"cmd":"x","callback":1,"error":2,"payload":"AAH/","bytes":true,"key":"k"})");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::get<webshell::byte_buffer>(bytes->args), (webshell::byte_buffer{0x00, 0x01, 0xff}));

  // Each object breaks a single rule, so the reason can name only that field. 1.0 is refused
  // although its value is whole, because it reads as a float, and 4294967296 is 2^32, one more
  // than the largest id.
  const std::pair<std::string, std::string> bad[] = {
      {"[1]", "a message must be a JSON object"},
      {R"({"callback":1,"error":2,"key":"k"})", "`cmd` must be a string"},
      {R"({"cmd":"x","callback":1.0,"error":2,"key":"k"})", "`callback` must be an unsigned 32-bit number"},
      {R"({"cmd":"x","callback":1,"error":4294967296,"key":"k"})", "`error` must be an unsigned 32-bit number"},
      {R"({"cmd":"x","callback":1,"error":2,"key":5})", "`key` must be a string"},
      {R"({"cmd":"x","callback":1,"error":2,"key":"k","bytes":true,"payload":[1]})",
       "a bytes payload must be base64 text"},
  };
  for (const auto& [text, reason] : bad) {
    auto parts = read_channel_message(text);
    ASSERT_FALSE(parts.ok()) << text;
    EXPECT_EQ(parts.error(), reason) << text;
  }
  // The rest of the message is the parser's own wording, so only the prefix is fixed here.
  EXPECT_TRUE(read_channel_message("{").error().starts_with("invalid JSON: "));
}

TEST(channel_message_reader, replies_read_back_as_kind_and_value) {
  // The byte FF cannot stand in UTF-8 text, and the JSON library's default dump throws on it. The
  // reply must instead come out with U+FFFD in its place, so that the page still gets an answer.
  EXPECT_EQ(message_reply_text(webshell::command_reply::ok(json{{"a", "\xff"}})), "[\"ok\",{\"a\":\"\xEF\xBF\xBD\"}]");
  EXPECT_EQ(message_reply_text(webshell::command_reply::error("no")), R"(["error","no"])");
  // The reverse of reading a bytes payload: the same three bytes become the same base64 text,
  // under a kind of their own so that they are not taken for a plain string.
  EXPECT_EQ(message_reply_text(webshell::command_reply::ok_bytes({0x00, 0x01, 0xff})), R"(["bytes","AAH/"])");
}

}  // namespace
