// Text helpers over UTF-8 byte strings, shared by the sign-in library and the shell.
#pragma once

#include <string>
#include <string_view>

namespace lumra {

/// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, NUL allowed).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `text` without the Unicode White_Space characters at both ends; a view into `text`.
/// Ill-formed UTF-8 is never trimmed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

/// False for text that the JSON reader would misread rather than refuse: a NUL
/// byte, which it takes for the end of its input, or a leading byte-order mark,
/// which it skips. Neither belongs in a JSON text.
[[nodiscard]] bool fit_for_json_reader(std::string_view text);

/// Writes `line` and a line feed to `fd` in one write where the system allows,
/// so that lines of concurrent writers stay whole. A write that a signal
/// interrupted is repeated; any other failure ends it.
void write_line(int fd, std::string_view line);

/// Zeroes `secret` and empties it, so that no copy of a token outlives its use
/// in freed heap memory.
void wipe(std::string& secret) noexcept;

}  // namespace lumra
