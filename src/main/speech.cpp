#include "shell/speech.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <unicode/utf8.h>
#include <webshell/command_args.hpp>

#include "child_process.hpp"
#include "replies.hpp"
#include "lumra/text.hpp"

namespace shell {
namespace {

using webshell::command_reply;

// Read and written on the main thread only, where every speech command runs.
struct tts_engine_probe {
  bool probed = false;
  bool found = false;
};
tts_engine_probe engine_probe;

// "-C" cancels whatever the engine is speaking; its outcome does not matter.
void cancel_speech(const std::string& engine) { (void)run_child({engine, "-C"}, child_output::inherited); }

lumra::result<nlohmann::json> speak(const webshell::command_request& request) {
  auto text = webshell::required_text(request, "text");
  if (!text.ok()) return lumra::fail(text.error());
  auto lang = webshell::optional_text(request, "lang");
  if (!lang.ok()) return lumra::fail(lang.error());
  auto rate = webshell::optional_number(request, "rate");
  if (!rate.ok()) return lumra::fail(rate.error());

  const auto engine = find_tts_engine();
  if (!engine) return lumra::fail(std::string(no_tts_backend));
  const std::string_view kept = speakable_part(*text);
  // A blank text leaves current speech alone.
  if (lumra::trim_white_space(kept).empty()) return nlohmann::json();

  cancel_speech(*engine);
  std::optional<float> single;
  if (*rate) single = static_cast<float>(**rate);
  auto started = start_detached(speak_arguments(*engine, single, *lang, kept), child_output::null_device);
  if (!started.ok()) return lumra::fail(started.error());
  return nlohmann::json();
}

}  // namespace

std::optional<std::string> find_tts_engine() {
  const auto status = run_child({"which", std::string(tts_engine_name)}, child_output::null_device);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(tts_engine_name);
}

std::string speech_rate_arg(std::optional<float> rate) {
  float r = rate.value_or(1.0F);
  r = std::min(std::max(r, 0.1F), 2.0F);
  // lroundf rounds halves away from zero; the clamp keeps it within -90..100.
  return std::to_string(std::lroundf((r - 1.0F) * 100.0F));
}

std::string_view speech_language_arg(std::string_view lang) { return lang.substr(0, lang.find_first_of("-_")); }

std::string_view speakable_part(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  for (std::size_t n = 0; n < tts_max_chars && at < text.size(); ++n) U8_FWD_1(bytes, at, text.size());
  return text.substr(0, at);
}

std::vector<std::string> speak_arguments(std::string_view engine, std::optional<float> rate,
                                         const std::optional<std::string>& lang, std::string_view text) {
  std::vector<std::string> argv{std::string(engine), "-r", speech_rate_arg(rate)};
  if (lang) {
    argv.emplace_back("-l");
    argv.emplace_back(speech_language_arg(*lang));
  }
  // SECURITY: the text is the page's; after "--" the engine reads it as text
  // even when it begins with "-".
  argv.emplace_back("--");
  argv.emplace_back(text);
  return argv;
}

void tts_available(webshell::command_request& request) {
  if (!engine_probe.probed) {
    engine_probe.found = find_tts_engine().has_value();
    engine_probe.probed = true;
  }
  request.reply.send(command_reply::ok(engine_probe.found));
}

void tts_stop(webshell::command_request& request) {
  if (const auto engine = find_tts_engine()) cancel_speech(*engine);
  request.reply.send(command_reply::ok());
}

void tts_speak(webshell::command_request& request) { reply_with(request, speak(request)); }

}  // namespace shell
