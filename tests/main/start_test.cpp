/*
 * Checks how the shell turns its command line and environment into a starting state: the start
 * address, the WebKit variables, the display name, the boot language and the first page to open.
 * Most tests are tables of named cases whose name is streamed into the failure message. Tests that
 * change environment variables do it through an env_guard that lives for one test or one table
 * row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <lumra/settings.hpp>

#include "env_guard.hpp"
#include "shell/setup.hpp"
#include "shell/start.hpp"
#include "test_support.hpp"

namespace {

using std::nullopt;
using std::optional;
using std::string;

const string host(lumra::settings::panel_host);
const string panel(shell::PANEL_ADDRESS);


// Spells the address out in full, so a change to its path or query values has to be made here as
// well.
TEST(panel_address, is_the_panel_page_on_the_panel_host) {
  EXPECT_EQ(panel, "https://" + host + "/app/thoughtloft?standalone=1&sv=1.0.0.17");
}

// args is the whole argument list with the program name at index 0, so the candidate address is
// args[1].
struct start_case {
  const char* name;
  std::vector<string> args;
  string expected;
};

// The result is either the argument byte for byte or the panel address. The host must match as a
// whole, so a sub-domain or a trailing dot falls back, while port, path, query and user
// information play no part. In the --help row an acceptable address comes second and is still not
// picked up.
TEST(choose_start_address, takes_only_https_addresses_on_the_panel_host) {
  const string with_port = "https://" + host + ":8443/app/other/x?a=1&b=2#frag";
  const std::vector<start_case> cases = {
      {"no argument", {"prog"}, panel},
      {"port, path, query and fragment", {"prog", with_port}, with_port},
      {"all in capitals keeps the capitals", {"prog", test_support::ascii_upper(panel)}, test_support::ascii_upper(panel)},
      {"surrounding spaces are kept", {"prog", " " + panel + " "}, " " + panel + " "},
      {"user information is not compared", {"prog", "https://u:p@" + host + "/x"}, "https://u:p@" + host + "/x"},
      {"plain http", {"prog", "http://" + host + "/app/thoughtloft"}, panel},
      {"another scheme", {"prog", "wss://" + host + "/"}, panel},
      {"another host", {"prog", "https://foreign.test/app/thoughtloft"}, panel},
      {"a sub-domain", {"prog", "https://deep." + host + "/app/thoughtloft"}, panel},
      {"a trailing dot", {"prog", "https://" + host + "./app/thoughtloft"}, panel},
      {"a relative path", {"prog", "/app/thoughtloft"}, panel},
      {"not an address", {"prog", "--help", with_port}, panel},
      {"not UTF-8", {"prog", "https://" + host + "/\xff"}, panel},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::choose_start_address(c.args), c.expected) << c.name;
}

// An empty value counts as set: "" and "0" are kept, and an absent variable becomes "1". The two
// halves swap which variable is absent, so both are seen kept and filled in.
TEST(webkit_env_defaults, set_only_what_is_absent) {
  env_guard env;
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "");
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", nullopt);
  shell::apply_webkit_env_defaults();
  // STREQ tells a null pointer from "", so this also fails if the variable was removed instead of
  // kept empty.
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");

  // The first call left "1" in the second variable, so both are set anew before the roles swap.
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", nullopt);
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
  shell::apply_webkit_env_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

// The tables fill this by position: LC_ALL, LC_MESSAGES, LANG, LANGUAGE. nullopt is an unset
// variable, "" one that is set to nothing.
struct locale_env {
  optional<string> lc_all, lc_messages, lang, language;
};

// Sets all four, the nullopt ones too, so that the locale of the machine running the tests cannot
// leak into a row.
void apply(env_guard& env, const locale_env& l) {
  env.set("LC_ALL", l.lc_all);
  env.set("LC_MESSAGES", l.lc_messages);
  env.set("LANG", l.lang);
  env.set("LANGUAGE", l.language);
}

struct name_case {
  const char* name;
  locale_env env;
  std::string_view expected;
};

// The first usable value of LC_ALL, LC_MESSAGES and LANG gives the locale, and LANGUAGE may then
// override it, but not without a locale or with C, C.UTF-8 or POSIX. In ": :fa_IR:en" the two
// blank pieces are skipped and fa_IR decides; " : " has no usable piece, so the locale stands.
TEST(app_display_name, follows_the_message_locale_and_language) {
  using shell::english_name;
  using shell::persian_name;
  const std::vector<name_case> cases = {
      {"LC_ALL Persian", {"fa_IR.UTF-8", nullopt, nullopt, nullopt}, persian_name},
      {"C locale ignores LANGUAGE", {"C", nullopt, nullopt, "fa"}, english_name},
      {"C.UTF-8 ignores LANGUAGE", {nullopt, nullopt, "C.UTF-8", "fa"}, english_name},
      {"POSIX", {"POSIX", nullopt, nullopt, "fa"}, english_name},
      {"white space counts as unset", {nullopt, "   ", "fa_IR", nullopt}, persian_name},
      {"LANGUAGE first piece", {nullopt, nullopt, "en_US.UTF-8", "fa:en"}, persian_name},
      {"LANGUAGE empty pieces skipped", {nullopt, nullopt, "en_US.UTF-8", ": :fa_IR:en"}, persian_name},
      {"LANGUAGE wins over the locale", {nullopt, nullopt, "fa_IR.UTF-8", "en"}, english_name},
      {"LANGUAGE of only colons falls back to the locale", {nullopt, nullopt, "fa_IR", " : "}, persian_name},
      {"no locale ignores LANGUAGE", {"", nullopt, "", "fa"}, english_name},
      {"nothing set", {nullopt, nullopt, nullopt, nullopt}, english_name},
      {"invalid UTF-8 counts as absent", {"\xff", nullopt, "fa_IR", nullopt}, persian_name},
      {"lower-case c is not the C locale", {"c.UTF-8", nullopt, nullopt, "fa"}, persian_name},
  };
  for (const auto& c : cases) {
    env_guard env;
    apply(env, c.env);
    EXPECT_EQ(shell::app_display_name(), c.expected) << c.name;
  }
}

struct boot_case {
  const char* name;
  locale_env env;
  string expected;
};

// The part before the separator must be exactly two bytes. The accented letter in \xC3\x89_x takes
// two bytes in UTF-8 and passes, fil has three and does not. Nothing is trimmed, unlike for the
// display name: " fa_IR" has the three-byte prefix " fa".
TEST(detect_boot_language, takes_the_first_two_byte_prefix) {
  const std::vector<boot_case> cases = {
      {"LC_ALL Persian", {"fa_IR.UTF-8", nullopt, nullopt, nullopt}, "fa"},
      {"upper case is lowered", {"EN_us", nullopt, nullopt, nullopt}, "en"},
      {"C is skipped", {"C", nullopt, "de_DE.UTF-8", nullopt}, "de"},
      {"three letters are not two bytes", {"fil_PH", nullopt, nullopt, nullopt}, ""},
      {"a leading space is kept", {nullopt, nullopt, " fa_IR", nullopt}, ""},
      {"full Unicode lower-casing", {"\xC3\x89_x", nullopt, nullopt, nullopt}, "\xC3\xA9"},
      {"LANGUAGE is not read", {nullopt, nullopt, nullopt, "fa"}, ""},
      {"LC_MESSAGES before LANG", {nullopt, "ru@x", "de", nullopt}, "ru"},
      {"invalid UTF-8 is skipped", {"\xff\xfe", nullopt, "it_IT", nullopt}, "it"},
  };
  for (const auto& c : cases) {
    env_guard env;
    apply(env, c.env);
    EXPECT_EQ(shell::detect_boot_language(), c.expected) << c.name;
  }
}

TEST(first_address, is_external_for_http_and_the_own_page_otherwise) {
  // The parsed form is what opens: /x/../y becomes /y, and the port stays.
  auto external = shell::first_address_for("https://" + host + ":8443/x/../y");
  ASSERT_TRUE(std::holds_alternative<whatwg_url::url>(external));
  EXPECT_EQ(std::get<whatwg_url::url>(external).href(), "https://" + host + ":8443/y");
  auto own = shell::first_address_for("file:///x");
  ASSERT_TRUE(std::holds_alternative<webshell::app_page>(own));
  EXPECT_EQ(std::get<webshell::app_page>(own).path, "index.html");
  // An accepted start address in capitals or with surrounding spaces opens
  // as the address it parses to.
  for (const std::string& spelled : {test_support::ascii_upper(panel), " " + panel + " "}) {
    auto parsed = shell::first_address_for(spelled);
    ASSERT_TRUE(std::holds_alternative<whatwg_url::url>(parsed)) << spelled;
    EXPECT_EQ(whatwg_url::parse(spelled)->href(), std::get<whatwg_url::url>(parsed).href()) << spelled;
    // The parser lower-cases the host, so the spelling in capitals also compares equal to the
    // constant.
    EXPECT_EQ(std::get<whatwg_url::url>(parsed).host(), host) << spelled;
  }
}

// The scheme is a web one but no host follows, so parsing fails, and the call ends the process
// instead of falling back to the own page. EXPECT_DEATH runs it in a child process and looks for
// the message in its standard error.
TEST(first_address_death, an_http_address_that_does_not_parse_aborts) {
  EXPECT_DEATH((void)shell::first_address_for("https://"), "invalid start address");
}

}  // namespace
