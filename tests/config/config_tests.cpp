/*
 * Checks the version parser, the Brotli decoder and the application context built from the stub
 * asset table. The context is the hub: its settings, package data, icon, page API script and
 * compressed pages are compared with fixed values or with the source files on disk. It is then
 * turned into the shell configuration, which must show the same data and still find pages after
 * the context has been moved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "config/app_context.hpp"
#include "config/semver.hpp"
#include "lumra/settings.hpp"
#include "test_support.hpp"

namespace {

using test_support::read_file;

// One parser input. When ok is false, expected is left empty and not looked at.
struct version_case {
  const char* text;
  bool ok;
  config::semantic_version expected;
};

TEST(semantic_version, parses_and_refuses_per_semver) {
  // Leading zeros are refused in the three numbers and in an all-digit pre-release part such as
  // 01, but allowed in 0alpha and in build data such as 001. The numbers span the full unsigned
  // 64-bit range: 18446744073709551615 parses, and one more is refused instead of wrapping to 0.
  const version_case cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-alpha.1+build.5", true, {1, 2, 3, "alpha.1", "build.5"}},
      {"1.0.0-0.3.7", true, {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", true, {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0-0alpha", true, {1, 0, 0, "0alpha", ""}},
      {"1.0.0+001", true, {1, 0, 0, "", "001"}},
      {"1.0.0+build-1.x", true, {1, 0, 0, "", "build-1.x"}},
      {"18446744073709551615.0.0", true, {18446744073709551615ULL, 0, 0, "", ""}},
      {"", false, {}},
      {"1", false, {}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"1..0", false, {}},
      {"01.0.0", false, {}},
      {"1.00.0", false, {}},
      {"1.0.01", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-alpha+", false, {}},
      {"1.0.0-alpha..1", false, {}},
      {"1.0.0-.alpha", false, {}},
      {"1.0.0-alpha.", false, {}},
      {"1.0.0+a..b", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-al$pha", false, {}},
      {"1.0.0+a+b", false, {}},
      {"v1.0.0", false, {}},
      {" 1.0.0", false, {}},
      {"1.0.0 ", false, {}},
      {"-1.0.0", false, {}},
      {"1.+2.0", false, {}},
      {"18446744073709551616.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto v = config::parse_semantic_version(c.text);
    // Fatal on purpose: the branches below read value() or error(), and each is meaningful only if
    // the outcome matched.
    ASSERT_EQ(v.ok(), c.ok) << '"' << c.text << '"' << (v.ok() ? "" : ": " + v.error());
    if (c.ok) {
      EXPECT_EQ(v.value(), c.expected) << c.text;
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the message is left open.
      EXPECT_EQ(v.error().rfind("invalid semantic version: ", 0), 0U) << v.error();
    }
  }
}

class app_context_test : public ::testing::Test {
 protected:
  // Built anew for each test, so the test that moves ctx away does not affect the others.
  config::AppContext ctx = config::build_app_context(config::stub_asset_table());
};

TEST_F(app_context_test, settings_and_identity) {
  const auto& s = ctx.settings;
  EXPECT_EQ(s.product_name, "Lumra-thoughtloft");
  EXPECT_EQ(s.version, "1.0.0");
  EXPECT_EQ(s.identifier, lumra::settings::app_identifier);
  EXPECT_EQ(s.frontend_dist, "../dist-stub");
  EXPECT_EQ(s.bundle_icons,
            (std::vector<std::string>{"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                      "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                      "desktop-icons/icon.ico"}));
  EXPECT_TRUE(s.declared_windows.empty());
  EXPECT_FALSE(s.content_security_policy);
  EXPECT_TRUE(s.page_global_api);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.isolation);

  // Four labels ending in "lumra.desktop.thoughtloft".
  const std::string id = s.identifier;
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 3);
  EXPECT_TRUE(id.ends_with(".lumra.desktop.thoughtloft")) << id;

  const auto& p = ctx.package;
  EXPECT_EQ(p.name, s.product_name);
  EXPECT_EQ(p.version, (config::semantic_version{1, 0, 0, "", ""}));
  EXPECT_EQ(p.authors, "Lumra");
  // The three escaped bytes are the UTF-8 form of an em dash.
  EXPECT_EQ(p.description, "Lumra desktop standalone \xE2\x80\x94 thoughtloft");
  EXPECT_EQ(p.identifier_name, "lumra_thoughtloft");
  EXPECT_FALSE(ctx.app_icon);
}

TEST_F(app_context_test, stub_page_decompresses_to_the_source_file) {
  ASSERT_EQ(ctx.assets->files.size(), 1U);
  const auto& entry = ctx.assets->files.at("/index.html");
  EXPECT_EQ(entry.path, "/index.html");
  EXPECT_TRUE(ctx.assets->csp_hashes.empty());
  EXPECT_TRUE(ctx.assets->csp_hashes_by_page.empty());

  const std::string source = read_file(LUMRA_STUB_INDEX);
  // Shows that the table holds the compressed bytes and that find_asset, called next, is what
  // unpacks them.
  EXPECT_LT(entry.content.size(), source.size()) << "stored compressed";
  auto page = config::find_asset(*ctx.assets, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, source);
}

TEST_F(app_context_test, paths_without_an_entry_give_nothing) {
  // Look-up is by exact key. There is no default page for "/", no case folding, no cutting of a
  // query and no path clean-up, so each of these near misses finds nothing.
  for (const char* path : {"/", "index.html", "", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html",
                           "/index.html?x=1", "/../index.html"}) {
    EXPECT_FALSE(config::find_asset(*ctx.assets, path)) << '"' << path << '"';
  }
}

TEST(brotli, corrupt_or_truncated_content_is_a_failure) {
  const auto table = config::stub_asset_table();
  const auto content = table.files.at("/index.html").content;
  // Confirms that the full content decodes, so the failure below comes from cutting it in half.
  EXPECT_TRUE(config::brotli_decompress(content).ok());

  // A stream that ends early has its own message. For the garbage bytes below, only the failure
  // itself is checked.
  auto truncated = config::brotli_decompress(content.first(content.size() / 2));
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), "brotli: truncated stream");

  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x11, 0x22};
  EXPECT_FALSE(config::brotli_decompress(garbage).ok());

  // An entry whose content does not decode is served as nothing, not as a truncated page.
  config::AssetTable broken;
  broken.files.emplace("/index.html", config::AssetEntry{"/index.html", content.first(content.size() / 2)});
  EXPECT_FALSE(config::find_asset(broken, "/index.html"));
}

TEST(brotli, output_larger_than_one_chunk) {
  // `brotli -c` of 100000 times "a": far more output than one decoding chunk.
  const std::uint8_t compressed[] = {0x5f, 0x9f, 0x86, 0x81, 0x5f, 0x22, 0x2c,
                                     0x1e, 0x0b, 0x04, 0xb2, 0xfc, 0x02, 0x00};
  // 14 bytes grow to 100000, so the decoder has to keep emptying its output buffer until the
  // stream ends. Stopping after one chunk would give a shorter string.
  auto out = config::brotli_decompress(compressed);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), std::string(100000, 'a'));
}

TEST_F(app_context_test, icon_refers_to_the_embedded_pixels) {
  const auto& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32U);
  EXPECT_EQ(icon.height, 32U);
  // 32 x 32 pixels at 4 bytes each is 4096.
  ASSERT_EQ(icon.rgba.size(), 4096U);
  EXPECT_EQ(std::string(icon.rgba.begin(), icon.rgba.end()), read_file(LUMRA_ICON_RGBA));

  // Not a copy: every context, and the shell's view of it, points at the same constant.
  auto other = config::build_app_context(config::stub_asset_table());
  // Compares addresses, not contents: equal pixels in a second buffer would fail here.
  EXPECT_EQ(other.default_window_icon.rgba.data(), icon.rgba.data());
  auto shell = config::to_shell_config(ctx);
  EXPECT_EQ(shell.default_icon.rgba, icon.rgba.data());
  EXPECT_EQ(shell.default_icon.width, 32U);
  EXPECT_EQ(shell.default_icon.height, 32U);
}

TEST_F(app_context_test, page_api_script_is_the_embedded_file) {
  ASSERT_TRUE(ctx.page_api_scripts);
  ASSERT_EQ(ctx.page_api_scripts->scripts.size(), 1U);
  const auto script = ctx.page_api_scripts->scripts.front();
  EXPECT_EQ(std::string(script), read_file(LUMRA_PAGE_API_JS));
  // Guards against the check above passing on a wrong or empty file, since both sides come from
  // the same source.
  EXPECT_NE(script.find("__LUMRA_SHELL__"), std::string_view::npos);
}

TEST_F(app_context_test, shell_config_serves_from_the_contexts_table) {
  auto shell = config::to_shell_config(ctx);
  EXPECT_EQ(shell.product_name, "Lumra-thoughtloft");
  EXPECT_EQ(shell.version, "1.0.0");
  EXPECT_EQ(shell.identifier, lumra::settings::app_identifier);
  ASSERT_EQ(shell.page_api_scripts.size(), 1U);
  EXPECT_EQ(shell.page_api_scripts.front(), ctx.page_api_scripts->scripts.front());

  // main moves the context out of the configuration thread after the shell
  // config may already exist; the table's own box keeps the look-up valid.
  config::AppContext moved = std::move(ctx);
  // Looked up only after the move: a look-up tied to ctx itself would now read a moved-from
  // object.
  auto page = shell.asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, read_file(LUMRA_STUB_INDEX));
  // The shell's look-up keeps the exact-key rule of find_asset, so "/" is not mapped to the index
  // page here either.
  EXPECT_FALSE(shell.asset("/"));
  EXPECT_FALSE(shell.asset("/missing.js"));
}

}  // namespace
