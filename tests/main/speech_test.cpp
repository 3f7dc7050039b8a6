#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <env_guard.hpp>
#include <test_support.hpp>

#include "shell/speech.hpp"

namespace {

TEST(speech_rate_arg, clamps_then_rounds_halves_away_from_zero_in_single_precision) {
  const std::vector<std::pair<std::optional<float>, std::string>> cases = {
      {std::nullopt, "0"}, {1.0F, "0"},    {1.5F, "50"},   {0.5F, "-50"},  {2.0F, "100"},   {7.0F, "100"},
      {0.1F, "-90"},       {0.0F, "-90"},  {-1.0F, "-90"}, {1.125F, "13"}, {0.875F, "-13"}, {1.004F, "0"},
      // Single precision: in double precision 0.425 would give -57.
      {0.425F, "-58"},      {0.475F, "-52"},
  };
  for (const auto& [rate, expected] : cases) {
    EXPECT_EQ(shell::speech_rate_arg(rate), expected) << (rate ? std::to_string(*rate) : "absent");
  }
}

TEST(speech_language_arg, keeps_what_stands_before_the_first_dash_or_underscore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"", ""}, {"-IR", ""}, {"_x-y", ""}, {"zh-Hant_TW", "zh"},
  };
  for (const auto& [lang, expected] : cases) EXPECT_EQ(shell::speech_language_arg(lang), expected) << lang;
}

TEST(speakable_part, keeps_400_characters_not_bytes) {
  EXPECT_EQ(shell::speakable_part(std::string(401, 'a')), std::string(400, 'a'));
  std::string persian;
  for (int i = 0; i < 400; ++i) persian += "\xD8\xB3";  // U+0633, two bytes
  EXPECT_EQ(shell::speakable_part(persian).size(), 800U);
  EXPECT_EQ(shell::speakable_part(persian + "\xF0\x9F\x98\x80").size(), 800U);
  EXPECT_EQ(shell::speakable_part("  short "), "  short ");
}

TEST(speak_arguments, rate_then_language_then_the_text_after_an_end_of_options_mark) {
  using argv = std::vector<std::string>;
  EXPECT_EQ(shell::speak_arguments("spd-say", 1.5F, std::string("fa-IR"), " hi"),
            (argv{"spd-say", "-r", "50", "-l", "fa", "--", " hi"}));
  EXPECT_EQ(shell::speak_arguments("spd-say", std::nullopt, std::nullopt, "-C"),
            (argv{"spd-say", "-r", "0", "--", "-C"}));
  EXPECT_EQ(shell::speak_arguments("spd-say", 0.5F, std::string(), "x"),
            (argv{"spd-say", "-r", "-50", "-l", "", "--", "x"}));
}

TEST(find_tts_engine, asks_which_for_spd_say_on_the_search_path) {
  const std::string bin = test_support::make_temp_dir("tts-path");
  test_support::write_file(bin + "/spd-say", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((bin + "/spd-say").c_str(), 0755), 0);
  {
    env_guard env(env_guard::values{{"PATH", bin + ":/usr/bin:/bin"}});
    EXPECT_EQ(shell::find_tts_engine(), "spd-say");
  }
  {
    env_guard env(env_guard::values{{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(shell::find_tts_engine(), std::nullopt);
  }
  {
    // No `which` to ask counts as no engine.
    env_guard env(env_guard::values{{"PATH", bin}});
    EXPECT_EQ(shell::find_tts_engine(), std::nullopt);
  }
}

}  // namespace
