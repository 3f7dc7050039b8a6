// The one reader of the process environment. Settings with rules of their own
// (which variable wins, what counts as empty) keep those rules on top of it.
#pragma once

#include <optional>
#include <string_view>

namespace lumra::env {

/// The value of `name` as the process holds it, or nothing when it is absent.
[[nodiscard]] std::optional<std::string_view> read(const char* name);

/// As `read`, with a value that is not UTF-8 text counted as absent.
[[nodiscard]] std::optional<std::string_view> read_utf8(const char* name);

/// Sets `name` to `value`, replacing any value; false when the system refuses.
[[nodiscard]] bool set(const char* name, const char* value);

}  // namespace lumra::env
