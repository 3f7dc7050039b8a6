/*
 * Turns the shared sign-in record into JSON text and back, and holds the rules for its values.
 * Decoding judges only the shape: a SAX reader takes an object or a positional array, and the
 * length and character rules are a separate check that the caller runs on the result. On the way
 * out, make_shared_record applies those rules before shared_record_json, which escapes nothing,
 * writes the text. The reader keeps the first problem it meets, and decode_shared_record puts it
 * into its error.
 */
#include "signin/record.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "lumra/text.hpp"

namespace signin {
namespace {

constexpr std::size_t max_user_id = 64;
constexpr std::size_t min_token = 16;
constexpr std::size_t max_token = 4096;
// Deeper nesting (only possible inside an unknown member) fails the decode.
constexpr std::size_t max_depth = 128;

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
  switch (c) {
    case '+': case '-': case '.': case '/': case '=': case '_': case '~':
      return true;
    default:
      return is_ascii_alnum(c);
  }
}

// The order matters: the first four values index `seen_` and are also the positions in the array
// form, so `unknown` must stay last, outside both.
enum class field { v, user_id, refresh_token, updated_at, unknown };

field field_named(const std::string& key) {
  if (key == "v") return field::v;
  if (key == "user_id") return field::user_id;
  if (key == "refresh_token") return field::refresh_token;
  if (key == "updated_at") return field::updated_at;
  return field::unknown;
}

// Reads the record's fields straight off the SAX events, so that repeated
// keys, exact value types and the nesting limit are all ours to decide.
class record_reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  SharedRecord record;
  // Holds type and field names but no value from the text, so the refresh token cannot reach an
  // error message through it.
  std::string problem;

  // `updated_at` may be absent: its entry in `seen_` only serves to catch a repeated key.
  bool finished() const {
    if (!problem.empty()) return false;
    return seen_[0] && seen_[1] && seen_[2];
  }

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t n) override { return integer(n, false); }
  bool number_unsigned(number_unsigned_t n) override {
    // Above the signed range: fine for an unknown key, out of range for ours.
    const bool too_large = n > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
    // The 0 is never stored: with the flag set, `integer` fails before it uses the number, unless
    // the value is being ignored anyway.
    return integer(too_large ? 0 : static_cast<std::int64_t>(n), too_large);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("floating point"); }
  bool string(string_t& s) override {
    if (skipping()) return true;
    if (!take_slot()) return false;
    if (slot_ != field::user_id && slot_ != field::refresh_token) {
      return slot_ == field::unknown ? true : fail("invalid type: string");
    }
    (slot_ == field::user_id ? record.user_id : record.refresh_token) = std::move(s);
    return true;
  }
  bool binary(binary_t&) override { return fail("invalid type: binary"); }

  bool start_object(std::size_t) override { return open(form::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(form::array); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Keys inside a nested value mean nothing here, so a `user_id` down there neither picks a slot
    // nor counts as a duplicate.
    if (depth_ != 1) return true;
    slot_ = field_named(k);
    if (slot_ != field::unknown) {
      auto& seen = seen_[static_cast<std::size_t>(slot_)];
      if (seen) return fail("duplicate field `" + k + "`");
      seen = true;
    }
    slot_ready_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (problem.empty()) problem = "not a JSON text";
    return false;
  }

 private:
  enum class form { none, object, array };

  bool fail(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }

  // Depth 1 is the record itself; anything deeper belongs to an unknown key's value and is
  // accepted unread.
  bool skipping() const { return depth_ > 1; }

  // Picks the field the next top-level value belongs to.
  bool take_slot() {
    if (depth_ == 0) return fail("invalid type, expected a map or a sequence");
    if (top_ == form::object) {
      if (!slot_ready_) return fail("value without a key");
      slot_ready_ = false;
      return true;
    }
    if (elements_ >= 4) return fail("trailing element in sequence");
    // Array elements go by position: with `elements_` at 2 the value is the `refresh_token`, and a
    // fifth element has already failed above.
    slot_ = static_cast<field>(elements_);
    seen_[elements_] = true;
    ++elements_;
    return true;
  }

  bool scalar(const char* type) {
    if (skipping()) return true;
    if (!take_slot()) return false;
    return slot_ == field::unknown ? true : fail(std::string("invalid type: ") + type);
  }

  bool integer(std::int64_t n, bool too_large) {
    if (skipping()) return true;
    if (!take_slot()) return false;
    if (too_large && slot_ != field::unknown) return fail("integer out of range");
    switch (slot_) {
      case field::v:
        // Tested before the narrowing cast, which would turn 257 into 1 and let it pass as a valid
        // `v`.
        if (n < 0 || n > 255) return fail("invalid value for `v`");
        record.v = static_cast<std::uint8_t>(n);
        return true;
      case field::updated_at:
        record.updated_at = n;
        return true;
      case field::unknown:
        return true;
      default:
        return fail("invalid type: integer");
    }
  }

  bool open(form f) {
    if (depth_ == 0) {
      top_ = f;
    } else if (depth_ == 1) {
      // A nested container is only ever the value of an unknown key.
      if (!take_slot()) return false;
      // In the array form the slot is always one of the four known fields, so a nested container
      // fails there at any position.
      if (slot_ != field::unknown) return fail("invalid type: nested value");
    }
    // The record's own container counts too: 128 open containers pass, the 129th fails.
    if (++depth_ > max_depth) return fail("recursion limit exceeded");
    return true;
  }

  bool close() {
    --depth_;
    // Three elements are enough because `updated_at` may be left off; for an object, `finished`
    // finds the missing fields instead.
    if (depth_ == 0 && top_ == form::array && elements_ < 3) return fail("too few elements in sequence");
    return true;
  }

  std::size_t depth_ = 0;
  form top_ = form::none;
  field slot_ = field::unknown;
  bool slot_ready_ = false;
  std::size_t elements_ = 0;
  std::array<bool, 4> seen_{};
};

}  // namespace

// Milliseconds since the epoch, with the rest cut off: 1 s and 2,500,000 ns give 1002. A clock set
// before 1970 gives 0.
std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  // Unsigned arithmetic: a clock absurdly far ahead wraps instead of being undefined.
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000U;
  return static_cast<std::int64_t>(ms);
}

// False for empty text, so the length has to be tested separately, as is_valid_refresh_token does.
bool has_bad_token_char(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return !is_token_char(c); });
}

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > max_user_id) return false;
  return std::all_of(user_id.begin(), user_id.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

bool is_valid_refresh_token(std::string_view token) {
  return token.size() >= min_token && token.size() <= max_token && !has_bad_token_char(token);
}

// Needed after decoding, which lets through any `v` from 0 to 255 and texts of any length.
// `updated_at` is not judged.
bool is_valid_shared_record(const SharedRecord& record) {
  return record.v == 1 && is_valid_user_id(record.user_id) && is_valid_refresh_token(record.refresh_token);
}

// The record gets its own copy of the token, so a caller that wipes its secrets has to wipe this
// one as well.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  SharedRecord record;
  record.v = 1;
  record.user_id = std::string(user_id);
  record.refresh_token = std::string(refresh_token);
  record.updated_at = now_ms();
  return record;
}

// Checks nothing itself: a quote in `user_id` would break the text, so pass only a record that
// satisfies is_valid_shared_record.
std::string shared_record_json(const SharedRecord& record) {
  // Neither alphabet holds a character that JSON escapes, so the texts go in as they are.
  std::string out;
  out.reserve(64 + record.user_id.size() + record.refresh_token.size());
  out += "{\"v\":";
  out += std::to_string(record.v);
  out += ",\"user_id\":\"";
  out += record.user_id;
  out += "\",\"refresh_token\":\"";
  out += record.refresh_token;
  out += "\",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

lumra::result<SharedRecord> decode_shared_record(std::string_view text) {
  record_reader reader;
  if (!lumra::fit_for_json_reader(text)) return lumra::fail("not a JSON text, expected struct SharedRecord");
  // The last argument asks for strict parsing: anything but white space after the record fails the
  // decode.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                                nlohmann::json::input_format_t::json, true);
  if (!parsed || !reader.finished()) {
    // An empty `problem` means the JSON was well formed but incomplete, as with {"v":1}.
    std::string why = reader.problem.empty() ? "missing field" : reader.problem;
    return lumra::fail(why + ", expected struct SharedRecord");
  }
  return std::move(reader.record);
}

}  // namespace signin
