/*
 * Checks the sign-in record in both directions: decoding stored text, judging and making records,
 * and writing them back as JSON. Reading is tested as decoding followed by validation, joined in
 * reads_as_record(), so a table entry may be refused by either step. The rule tests then hold the
 * validator and the maker to the same limits, and the last test sends a written record back
 * through the reading path.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "signin/record.hpp"

namespace {

using signin::SharedRecord;

// Sixteen bytes is the shortest token the rules accept, so this constant sits right on the lower
// limit.
const std::string token16 = "abcdefghijklmnop";
const std::string user = "user_1-A";

// updated_at is compared only when valid is true. An entry that omits it expects 0, which is also
// what a record decoded from text without an updated_at must hold.
struct decode_case {
  const char* name;
  std::string text;
  bool valid;  // decodes and validates
  std::int64_t updated_at = 0;
};

// What read_shared_record does with a secret: decode, then validate.
bool reads_as_record(const std::string& text, SharedRecord* out = nullptr) {
  auto decoded = signin::decode_shared_record(text);
  // The order matters: the decoded value may be looked at only once ok() is known to be true. The
  // caller's record is written only when both steps succeed.
  if (!decoded.ok() || !signin::is_valid_shared_record(*decoded)) return false;
  if (out != nullptr) *out = *decoded;
  return true;
}

TEST(decode_shared_record, object_and_array_forms) {
  const std::string u = "\"" + user + "\"";
  const std::string t = "\"" + token16 + "\"";
  const decode_case cases[] = {
      {"stored order", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":7}", true, 7},
      {"any order, no updated_at", "{\"refresh_token\":" + t + ",\"user_id\":" + u + ",\"v\":1}", true, 0},
      {"escapes in keys and values", "{\"\\u0076\":1,\"user_id\":\"user_1\\u002dA\",\"refresh_token\":" + t + "}", true},
      {"negative updated_at", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":-5}", true, -5},
      {"largest updated_at", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":9223372036854775807}",
       true, std::numeric_limits<std::int64_t>::max()},
      {"smallest updated_at", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":-9223372036854775808}",
       true, std::numeric_limits<std::int64_t>::min()},
      {"updated_at beyond 64 bits", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":9223372036854775808}", false},
      {"unknown key with nested object", "{\"x\":{\"a\":[1,{\"b\":null}]},\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", true},
      {"unknown key with an integer beyond 64 bits", "{\"x\":18446744073709551616,\"y\":18446744073709551615,\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", true},
      {"v beyond 64 bits", "{\"v\":18446744073709551615,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"unknown key of any type, twice", "{\"x\":null,\"x\":1.5,\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", true},
      {"repeated v", "{\"v\":1,\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"repeated updated_at", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":1,\"updated_at\":1}", false},
      {"missing v", "{\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"missing user_id", "{\"v\":1,\"refresh_token\":" + t + "}", false},
      {"v is 2", "{\"v\":2,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"v is 1.0", "{\"v\":1.0,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"v is \"1\"", "{\"v\":\"1\",\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"v is 256", "{\"v\":256,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"v is -1", "{\"v\":-1,\"user_id\":" + u + ",\"refresh_token\":" + t + "}", false},
      {"null updated_at", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":null}", false},
      {"updated_at 1.5", "{\"v\":1,\"user_id\":" + u + ",\"refresh_token\":" + t + ",\"updated_at\":1.5}", false},
      {"user_id a number", "{\"v\":1,\"user_id\":5,\"refresh_token\":" + t + "}", false},
      {"user_id an object", "{\"v\":1,\"user_id\":{},\"refresh_token\":" + t + "}", false},
      {"array of three", "[1," + u + "," + t + "]", true, 0},
      {"array of four", "[1," + u + "," + t + ",5]", true, 5},
      {"array of five", "[1," + u + "," + t + ",5,6]", false},
      {"array of two", "[1," + u + "]", false},
      {"array with a wrong type", "[1," + u + "," + t + ",\"5\"]", false},
      {"array with a nested value", "[1," + u + "," + t + ",[5]]", false},
      {"trailing spaces and newline", "[1," + u + "," + t + "]  \n", true},
      {"leading white space", " \t\r\n[1," + u + "," + t + "]", true},
      {"trailing text", "[1," + u + "," + t + "]x", false},
      {"two values", "[1," + u + "," + t + "][]", false},
      {"NUL then text after", "[1," + u + "," + t + "]" + std::string(1, '\0') + "x", false},
      {"NUL alone after", "[1," + u + "," + t + "]" + std::string(1, '\0'), false},
      {"byte-order mark before", "\xEF\xBB\xBF[1," + u + "," + t + "]", false},
      {"no-break space after", "[1," + u + "," + t + "]\u00a0", false},
      {"empty", "", false},
      {"only white space", "  ", false},
      {"a string", t, false},
      {"a number", "1", false},
      {"true", "true", false},
      {"null", "null", false},
      {"not JSON", "{v:1}", false},
  };
  for (const auto& c : cases) {
    SharedRecord record;
    EXPECT_EQ(reads_as_record(c.text, &record), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(record.user_id, user) << c.name;
      EXPECT_EQ(record.refresh_token, token16) << c.name;
      EXPECT_EQ(record.updated_at, c.updated_at) << c.name;
    }
  }
}

TEST(decode_shared_record, failure_names_the_record_type) {
  auto decoded = signin::decode_shared_record("[1]");
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().find("struct SharedRecord"), std::string::npos) << decoded.error();
}

TEST(decode_shared_record, nesting_is_limited_to_128) {
  // Builds records that are valid in all but depth, so depth alone decides. Depth 128 gives 127
  // open brackets inside the record's own brace, 128 levels in all; 129 adds one more and must
  // already fail.
  auto nested = [](int depth) {
    // The record itself is one level; the unknown member adds the rest.
    return "{\"x\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + ",\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" +
           token16 + "\"}";
  };
  EXPECT_TRUE(reads_as_record(nested(128)));
  EXPECT_FALSE(reads_as_record(nested(129)));
  EXPECT_FALSE(reads_as_record(nested(100000)));  // fails cleanly, no stack exhaustion
}

TEST(shared_record_rules, lengths_and_alphabets) {
  struct rule_case {
    const char* name;
    std::string user_id;
    std::string token;
    bool valid;
  };
  // Each refused entry breaks one rule. The tokens with a space, a quote or a NUL are 17 bytes
  // long, so length cannot be what fails them; the NUL one needs the explicit 17, or the string
  // would stop after eight letters. The entry with every allowed symbol spends 13 bytes on its
  // samples and adds four x to get over the minimum of 16.
  const rule_case cases[] = {
      {"minimal", "u", token16, true},
      {"user_id of 64 bytes", std::string(64, 'a'), token16, true},
      {"user_id of 65 bytes", std::string(65, 'a'), token16, false},
      {"empty user_id", "", token16, false},
      {"user_id with a full stop", "a.b", token16, false},
      {"user_id with an at sign", "a@b", token16, false},
      {"user_id with a non-ASCII letter", "\xc3\xa9", token16, false},
      {"token of 15 bytes", "u", std::string(15, 'a'), false},
      {"token of 4096 bytes", "u", std::string(4096, 'a'), true},
      {"token of 4097 bytes", "u", std::string(4097, 'a'), false},
      {"token with every allowed symbol", "u", "azAZ09+-./=_~xxxx", true},
      {"token with a space", "u", "abcdefgh ijklmnop", false},
      {"token with a quote", "u", "abcdefgh\"ijklmnop", false},
      {"token with a NUL", "u", std::string("abcdefgh\0ijklmnop", 17), false},
  };
  for (const auto& c : cases) {
    auto made = signin::make_shared_record(c.user_id, c.token);
    // Maker and validator must agree on every entry. If the maker were laxer, it could produce a
    // record that reading then refuses.
    EXPECT_EQ(made.has_value(), c.valid) << c.name;
    EXPECT_EQ(signin::is_valid_shared_record(SharedRecord{1, c.user_id, c.token, 0}), c.valid) << c.name;
  }
  // An empty token has no bad character, so this check alone would let it pass; the minimum length
  // has to catch it.
  EXPECT_FALSE(signin::has_bad_token_char(""));
  EXPECT_TRUE(signin::has_bad_token_char("a b"));
}

TEST(shared_record_rules, made_record_is_stamped_now) {
  const std::int64_t before = signin::now_ms();
  auto made = signin::make_shared_record(user, "tok~en=0123456789");
  const std::int64_t after = signin::now_ms();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->v, 1);
  EXPECT_EQ(made->user_id, user);
  EXPECT_EQ(made->refresh_token, "tok~en=0123456789");
  EXPECT_GE(made->updated_at, before);
  EXPECT_LE(made->updated_at, after);
  // A clock in seconds would give about 1700000000, a thousand times below this bound.
  EXPECT_GT(before, 1700000000000);  // milliseconds, not seconds
}

TEST(shared_record_json, compact_stored_form) {
  EXPECT_EQ(signin::shared_record_json(SharedRecord{1, user, token16, 5}),
            "{\"v\":1,\"user_id\":\"user_1-A\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":5}");
  EXPECT_EQ(signin::shared_record_json(SharedRecord{1, user, token16, -5}),
            "{\"v\":1,\"user_id\":\"user_1-A\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":-5}");
  // What we write reads back as the same record.
  const SharedRecord original{1, std::string(64, 'z'), "a+b/c=d~e.f_g-h0", std::numeric_limits<std::int64_t>::min()};
  // The original sits on three limits at once: the longest user_id, a 16-byte token with all seven
  // permitted symbols, and the smallest updated_at.
  SharedRecord back;
  ASSERT_TRUE(reads_as_record(signin::shared_record_json(original), &back));
  EXPECT_EQ(back.user_id, original.user_id);
  EXPECT_EQ(back.refresh_token, original.refresh_token);
  EXPECT_EQ(back.updated_at, original.updated_at);
}

}  // namespace
