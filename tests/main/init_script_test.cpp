#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lumra/settings.hpp>
#include <lumra/text.hpp>

#include "shell/init_script.hpp"
#include "shell/start.hpp"

namespace {

struct quote_case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(quote_script_string, escapes_what_a_literal_cannot_hold_plainly) {
  using namespace std::string_literals;
  const std::vector<quote_case> cases = {
      {"plain address", "https://a.test/p?q=1&r=2#f", R"("https://a.test/p?q=1&r=2#f")"},
      {"empty", "", R"("")"},
      {"double quote", R"(a"b)", R"("a\"b")"},
      {"backslash", R"(a\b)", R"("a\\b")"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"leading and trailing spaces stay", "  x ", R"("  x ")"},
      {"apostrophe stays", "it's", R"("it's")"},
      {"NUL", "a\0b"s, R"("a\0b")"},
      {"NUL before a digit is not an octal escape",
       "a\0"s
       "7",
       R"("a\u{0}7")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
      {"no-break space", "\xC2\xA0", R"("\u{a0}")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
      {"format character (zero-width joiner)", "\xE2\x80\x8D", R"("\u{200d}")"},
      {"private use", "\xEE\x80\x80", R"("\u{e000}")"},
      {"supplementary private use", "\xF3\xB0\x80\x80", R"("\u{f0000}")"},
      {"unassigned", "\xCD\xB8", R"("\u{378}")"},
      {"Persian letters stay, the kasra is escaped", std::string(shell::persian_name),
       "\"\xDA\xA9\xD9\x88\xD8\xB4\xDA\xA9\\u{650} \xD8\xA7\xD9\x86\xD8\xAF\xDB\x8C\xD8\xB4\xD9\x87\""},
      {"combining acute accent", "e\xCC\x81", R"("e\u{301}")"},
      {"ill-formed UTF-8", "a\xff", R"("a\u{fffd}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumra::quote_script_string(c.input), c.expected) << c.name;
}

TEST(build_init_script, main_window_form_sets_both_globals_then_the_bridge) {
  const std::string address = " https://x.test/\"\\\t";
  EXPECT_EQ(shell::build_init_script(address, std::string_view("fa")),
            "window.__LU_PANEL_URL=\" https://x.test/\\\"\\\\\\t\";\nwindow.__LU_BOOT_LANG=\"fa\";\n" +
                shell::DESKTOP_BRIDGE_SCRIPT);
  // An empty boot language is still assigned.
  EXPECT_EQ(shell::build_init_script("a", std::string_view()),
            "window.__LU_PANEL_URL=\"a\";\nwindow.__LU_BOOT_LANG=\"\";\n" + shell::DESKTOP_BRIDGE_SCRIPT);
}

TEST(build_init_script, extra_window_form_has_no_boot_language) {
  const std::string panel(shell::PANEL_ADDRESS);
  const std::string script = shell::build_init_script(panel, std::nullopt);
  EXPECT_EQ(script, "window.__LU_PANEL_URL=\"" + panel + "\";\n" + shell::DESKTOP_BRIDGE_SCRIPT);
  EXPECT_EQ(script.find("__LU_BOOT_LANG="), std::string::npos);
}

TEST(desktop_bridge_script, carries_the_platform_domain) {
  EXPECT_EQ(shell::DESKTOP_BRIDGE_SCRIPT.find("__LUMRA_PLATFORM_DOMAIN__"), std::string::npos);
  EXPECT_NE(shell::DESKTOP_BRIDGE_SCRIPT.find("\"" + std::string(lumra::settings::platform_domain) + "\""),
            std::string::npos);
}

}  // namespace
