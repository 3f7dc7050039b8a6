// The speech commands: speech-dispatcher's command-line client, found on PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webshell/command.hpp>

namespace shell {

inline constexpr std::string_view tts_engine_name = "spd-say";
/// Unicode scalar values of a text that are spoken; the rest is dropped.
inline constexpr std::size_t tts_max_chars = 400;
inline constexpr std::string_view no_tts_backend = "no tts backend";

/// "spd-say" when `which spd-say` succeeds, else nothing.
[[nodiscard]] std::optional<std::string> find_tts_engine();

/// The "-r" value: the rate (default 1.0) clamped to 0.1..2.0, as
/// (r - 1) * 100 rounded half away from zero, in single precision.
[[nodiscard]] std::string speech_rate_arg(std::optional<float> rate);

/// The "-l" value: `lang` up to its first "-" or "_".
[[nodiscard]] std::string_view speech_language_arg(std::string_view lang);

/// The first `tts_max_chars` characters of `text`.
[[nodiscard]] std::string_view speakable_part(std::string_view text);

/// The speaking process's argument vector, engine first. The text follows
/// "--", so a text that begins with "-" is never read as an option.
[[nodiscard]] std::vector<std::string> speak_arguments(std::string_view engine, std::optional<float> rate,
                                                       const std::optional<std::string>& lang,
                                                       std::string_view text);

// Page commands, answered at once on the main thread.
void tts_available(webshell::command_request& request);
void tts_stop(webshell::command_request& request);
void tts_speak(webshell::command_request& request);

}  // namespace shell
