// The shared sign-in record: its rules, its stored JSON form and its decoder.
// The platform's other desktop applications read and write the same record,
// so a change to its form or rules breaks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/result.hpp"

namespace signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;
};

/// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
[[nodiscard]] std::int64_t now_ms();

/// True when some byte lies outside the token alphabet; false for an empty range.
[[nodiscard]] bool has_bad_token_char(std::string_view bytes);
/// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
[[nodiscard]] bool is_valid_user_id(std::string_view user_id);
/// 16 to 4096 bytes of the token alphabet.
[[nodiscard]] bool is_valid_refresh_token(std::string_view token);
/// `v` is 1 and both texts keep their rules; `updated_at` may be anything.
[[nodiscard]] bool is_valid_shared_record(const SharedRecord& record);

/// A valid record stamped with `now_ms`, or nothing when either text breaks its rule.
[[nodiscard]] std::optional<SharedRecord> make_shared_record(std::string_view user_id,
                                                             std::string_view refresh_token);

/// The stored form: compact JSON, keys v, user_id, refresh_token, updated_at in that order.
[[nodiscard]] std::string shared_record_json(const SharedRecord& record);

/// Decodes a stored record (object form in any key order, or array form) without
/// validating it. The failure text names "struct SharedRecord"; no caller shows it.
[[nodiscard]] lumra::result<SharedRecord> decode_shared_record(std::string_view text);

}  // namespace signin
