// The permission catalogs, the capability's resolution into the allowed
// table, and which callers the real table lets through.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <whatwg_url/url.hpp>

#include "config/app_context.hpp"
#include "config/command_gate.hpp"
#include "config/permissions.hpp"
#include "lumra/settings.hpp"
#include "test_support.hpp"

namespace {

using config::PermissionCatalogMap;

// Built on first use and then shared by the tests that read the catalogs. The static keeps the map
// in place, so references and iterators into it stay good between calls.
const PermissionCatalogMap& catalogs() {
  static const PermissionCatalogMap built = config::build_permission_catalogs();
  return built;
}

// Also built once, with a stub asset table, because these tests read only the gate part of the
// context.
const config::AppContext& app_context() {
  static const config::AppContext context = config::build_app_context(config::stub_asset_table());
  return context;
}

// The reference leads into the static context above, so it can be kept for the whole run. Being
// const, it makes a test that needs a changed gate copy it first.
const webshell::command_gate& gate() { return *app_context().gate.tables; }

// The deployment's hosts stand where a case writes "{app}", "{api}" and "{domain}".
std::string hosts(std::string text) {
  const std::pair<std::string, std::string_view> names[] = {{"{app}", lumra::settings::panel_host},
                                                            {"{api}", lumra::settings::service_host},
                                                            {"{domain}", lumra::settings::platform_domain}};
  for (const auto& [token, value] : names) {
    // The search starts again from the front after each replacement and ends when the token is
    // gone. A value that contained its own token would keep this loop running for ever.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
      text.replace(at, token.size(), value);
  }
  // The capital form is a separate token, since the search is case-sensitive. It puts in the panel
  // host in capitals, for the case that shows host matching ignores case, and only its first
  // occurrence is replaced.
  const std::string upper = "{APP}";
  if (auto at = text.find(upper); at != std::string::npos) {
    text.replace(at, upper.size(), test_support::ascii_upper(lumra::settings::panel_host));
  }
  return text;
}

// One expected row per catalog. The member count is read only when the row says that a default
// group exists.
struct catalog_case {
  const char* key;
  std::size_t entries;
  bool has_default;
  std::size_t default_members;
};

TEST(PermissionCatalogs, ElevenCatalogsInKeyOrderWithTheirEntryAndGroupCounts) {
  // Rows are matched one by one with the map's iteration, so they must stand in key order:
  // "__app-acl__" comes first because an underscore sorts before "c" in ASCII. A new catalog needs
  // its row at its sorted place, not at the end.
  const catalog_case cases[] = {
      {"__app-acl__", 40, false, 0}, {"core", 0, true, 9},           {"core:app", 30, true, 8},
      {"core:event", 8, true, 4},    {"core:image", 10, true, 5},    {"core:menu", 44, true, 22},
      {"core:path", 16, true, 8},    {"core:resources", 2, true, 1}, {"core:tray", 24, true, 12},
      {"core:webview", 36, true, 4}, {"core:window", 156, true, 28},
  };
  // Fatal on purpose: the loop advances the iterator once per row with no end check, so a shorter
  // map would be read past its end.
  ASSERT_EQ(catalogs().size(), std::size(cases));
  auto it = catalogs().begin();
  std::size_t entries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(it->first, c.key);
    const auto& catalog = it->second;
    EXPECT_EQ(catalog.entries.size(), c.entries);
    // Fatal as well, because the lines below dereference the group whenever the row expects one.
    ASSERT_EQ(catalog.default_group.has_value(), c.has_default);
    if (c.has_default) {
      EXPECT_EQ(catalog.default_group->identifier, "default");
      EXPECT_EQ(catalog.default_group->description, "");
      EXPECT_EQ(catalog.default_group->members.size(), c.default_members);
    }
    EXPECT_TRUE(catalog.groups.empty());
    EXPECT_FALSE(catalog.global_scope_schema.has_value());
    entries += catalog.entries.size();
    ++it;
  }
  // The sum of the rows, 40+0+30+8+10+44+16+2+24+36+156. It is twice the 183 commands counted in
  // the next test, as each command has an allow and a deny entry.
  EXPECT_EQ(entries, 366u);
}

TEST(PermissionCatalogs, EveryEntryNamesOneCommandAndHasItsTwin) {
  std::size_t commands = 0;
  for (const auto& [key, catalog] : catalogs()) {
    for (const auto& [identifier, entry] : catalog.entries) {
      SCOPED_TRACE(key + " " + identifier);
      EXPECT_EQ(entry.identifier, identifier);
      EXPECT_FALSE(entry.description || entry.allowed_scopes || entry.denied_scopes || entry.platforms ||
                   entry.version);
      // Whatever lacks the "allow-" prefix is treated as a deny entry. An identifier with some
      // third prefix still fails, since the full name is rebuilt and compared below.
      const bool allow = identifier.starts_with("allow-");
      const auto& named = allow ? entry.allowed_commands : entry.denied_commands;
      const auto& other = allow ? entry.denied_commands : entry.allowed_commands;
      // Must hold before the first element is read below.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Command names use underscores and identifiers use dashes: "lumra_signin_forget_here"
      // becomes "lumra-signin-forget-here", which then takes either prefix to give the entry's own
      // name and its twin's.
      std::string dashed = named[0];
      for (char& c : dashed) c = c == '_' ? '-' : c;
      EXPECT_EQ(identifier, (allow ? "allow-" : "deny-") + dashed);
      EXPECT_TRUE(catalog.entries.contains((allow ? "deny-" : "allow-") + dashed));
      // Counting the allow half alone takes each pair once.
      if (allow) ++commands;
    }
  }
  EXPECT_EQ(commands, 183u);

  const auto& app = catalogs().at("__app-acl__").entries;
  ASSERT_TRUE(app.contains("allow-lumra-signin-forget-here"));
  EXPECT_EQ(app.at("allow-lumra-signin-forget-here").allowed_commands,
            std::vector<std::string>{"lumra_signin_forget_here"});
  EXPECT_EQ(app.at("deny-lumra-signin-forget-here").denied_commands,
            std::vector<std::string>{"lumra_signin_forget_here"});
  EXPECT_TRUE(catalogs().at("core:app").entries.contains("allow-shell-version"));
}

TEST(PermissionCatalogs, DefaultGroupsKeepTheirStoredOrder) {
  using members = std::vector<std::string>;
  // Compared as vectors, so a reordered group fails even when its members are the same. The "core"
  // group differs from the rest: it holds the names of other catalogs' default groups instead of
  // entries.
  const std::pair<const char*, members> cases[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(catalogs().at(key).default_group->members, expected) << key;
  }
  // The three longest groups, with 28, 22 and 12 members, are pinned only at their ends here.
  // Their full content is covered by the resolved set of allowed names further down, which does
  // not show order.
  const auto& window = catalogs().at("core:window").default_group->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[1], "allow-scale-factor");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  const auto& menu = catalogs().at("core:menu").default_group->members;
  EXPECT_EQ(menu.front(), "allow-new");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  const auto& tray = catalogs().at("core:tray").default_group->members;
  EXPECT_EQ(tray.front(), "allow-new");
  EXPECT_EQ(tray.back(), "allow-set-show-menu-on-left-click");
  // Every member of a family's group is an "allow-" entry of that family.
  for (const auto& [key, catalog] : catalogs()) {
    // "core" has no entries of its own and its members are group names such as
    // "core:path:default", so the check below would fail for it. Catalogs without a default group,
    // such as "__app-acl__", have nothing to walk.
    if (key == "core" || !catalog.default_group) continue;
    for (const auto& member : catalog.default_group->members) {
      EXPECT_TRUE(member.starts_with("allow-") && catalog.entries.contains(member)) << key << " " << member;
    }
  }
}

// Names as a page calls them: 20 bare names for the program's own commands, then 92 in the form
// "plugin:family|command". The type equals that of the resolved set, so the two can be compared
// directly.
const std::set<std::string, std::less<>> expected_allowed = {
    "lumra_app_ready",
    "lumra_gate_open",
    "lumra_gate_show",
    "lumra_open_app_window",
    "lumra_open_window",
    "lumra_signin_forget",
    "lumra_signin_forget_here",
    "lumra_signin_mint",
    "lumra_signin_share",
    "lumra_signin_state",
    "lumra_update_begin",
    "lumra_update_chunk",
    "lumra_update_install",
    "lumra_window_ctl",
    "qelvi_devtools",
    "qelvi_private_window",
    "qelvi_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

TEST(PermissionResolution, TheCapabilityResolvesToExactlyTheAllowedNames) {
  // Checks the list itself: a name written twice would vanish in the set and leave fewer than 112.
  ASSERT_EQ(expected_allowed.size(), 112u);
  const auto profile = config::access_profile(catalogs());
  EXPECT_EQ(profile.permissions.size(), 21u);
  auto resolved = config::resolve_permissions(catalogs(), profile.permissions);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // Equality works both ways, so a command that becomes allowed without being listed fails just
  // like one that is lost. For example, "allow-version" in "core:app" must come out as
  // "plugin:app|version".
  EXPECT_EQ(resolved->allowed, expected_allowed);
  EXPECT_TRUE(resolved->denied.empty());

  // The umbrella group alone gives the 92 family commands.
  auto core = config::resolve_permissions(catalogs(), std::vector<std::string>{"core:default"});
  ASSERT_TRUE(core.ok());
  // The family groups have 8+4+5+22+8+1+12+4+28 members, which is 92, so no two of them resolve to
  // the same name.
  EXPECT_EQ(core->allowed.size(), 92u);
  // A "deny-" entry resolves into the denied set under the page-side name.
  auto deny =
      config::resolve_permissions(catalogs(), std::vector<std::string>{"core:window:deny-close", "deny-tts-stop"});
  ASSERT_TRUE(deny.ok());
  // Covers both spellings of a permission: "core:window:deny-close" names its catalog and gains
  // the "plugin:window|" form, while "deny-tts-stop" has no catalog prefix and yields the bare
  // command name.
  EXPECT_EQ(deny->denied, (std::set<std::string, std::less<>>{"plugin:window|close", "tts_stop"}));
  EXPECT_TRUE(deny->allowed.empty());

  // An unknown name makes the whole resolution fail instead of being skipped. The cases are a
  // missing entry without a prefix, a missing catalog, a missing entry in a known catalog, and a
  // misspelt "default".
  for (const char* unknown : {"allow-nothing", "core:nothing:default", "core:window:allow-nothing", "core:app:deflt"}) {
    EXPECT_FALSE(config::resolve_permissions(catalogs(), std::vector<std::string>{unknown}).ok()) << unknown;
  }
}

// The order matters to the tests below, which pick the local grant by index 0 and the application
// host's by index 1.
TEST(CommandGate, EveryAllowedNameHasTheSameFourGrantsInOrder) {
  EXPECT_TRUE(gate().has_own_catalog);
  EXPECT_TRUE(gate().denied.empty());
  ASSERT_EQ(gate().allowed.size(), 112u);
  EXPECT_EQ(app_context().gate.catalogs.size(), 11u);
  for (const auto& [name, grants] : gate().allowed) {
    SCOPED_TRACE(name);
    // Together with the equal sizes checked above, this shows that the table's names and the
    // expected ones are the same set.
    EXPECT_TRUE(expected_allowed.contains(name));
    ASSERT_EQ(grants.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<webshell::local_origin>(grants[0].origin));
    // The first element only fills the place of the local grant, so that an index means the same
    // in this array and in the grants.
    const std::string remote[] = {"", hosts("https://{app}"), hosts("https://{api}"), hosts("https://*.{domain}")};
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const auto& grant = grants[i];
      EXPECT_FALSE(grant.scope_id.has_value());
      // With no webview patterns, a label can be matched only against the three window patterns
      // below.
      EXPECT_TRUE(grant.webview_patterns.empty());
      ASSERT_EQ(grant.window_patterns.size(), 3u);
      EXPECT_EQ(grant.window_patterns[0].source(), "main");
      EXPECT_EQ(grant.window_patterns[1].source(), "lumra-battle-*");
      EXPECT_EQ(grant.window_patterns[2].source(), "private-*");
      if (i > 0) {
        ASSERT_TRUE(std::holds_alternative<webshell::origin_pattern>(grant.origin));
        EXPECT_EQ(std::get<webshell::origin_pattern>(grant.origin).source(), remote[i]);
      }
    }
  }
}

// Runs an address through the URL parser and the classifier, as the cases need real origins. The
// tokens must be filled in before parsing. Despite the name, the result is a local origin for the
// shell's own scheme and host.
webshell::caller_origin remote(const std::string& address) {
  auto url = whatwg_url::parse(hosts(address));
  EXPECT_TRUE(url.has_value()) << address;
  return webshell::classify_caller(*url);
}

TEST(CommandGate, ClassifiesOnlyTheShellsOwnSchemeAndHostAsLocal) {
  // Scheme and host must both match, so https on localhost is not local. Capitals in the scheme
  // are folded by the parser, and a port such as 8080 makes no difference.
  const std::pair<const char*, bool> cases[] = {
      {"lumra-app://localhost/index.html", true}, {"lumra-app://localhost", true},
      {"LUMRA-APP://localhost/x?y#z", true},      {"lumra-app://localhost:8080/", true},
      {"lumra-app://other/index.html", false},    {"https://localhost/", false},
      {"http://localhost/index.html", false},     {"https://{app}/app/thoughtloft", false},
  };
  for (const auto& [address, local] : cases) {
    EXPECT_EQ(std::holds_alternative<webshell::local_origin>(remote(address)), local) << address;
  }
}

TEST(CommandGate, WindowLabelsDecideForEveryOrigin) {
  // A star may match nothing, so "lumra-battle-" passes while "lumra-battle" lacks the final dash,
  // and it also spans a slash, as in "private-a/b". Patterns are case-sensitive and cover the
  // whole label, which rules out "Main", "main1" and "xmain".
  const std::pair<const char*, bool> labels[] = {
      {"main", true},   {"lumra-battle-", true}, {"lumra-battle-x", true}, {"private-", true},    {"private-a/b", true},
      {"Main", false},  {"main1", false},        {"lumra-battle", false},  {"lumra-game", false}, {"", false},
      {"xmain", false},
  };
  const webshell::caller_origin origins[] = {webshell::local_origin{}, remote("https://{app}/app/thoughtloft")};
  for (const auto& origin : origins) {
    for (const auto& [label, allowed] : labels) {
      // The one label fills both label arguments. Only emptiness is compared, because the local
      // origin keeps one grant and the panel host keeps two.
      auto grants = webshell::resolve_grants(gate(), "tts_stop", label, label, origin);
      EXPECT_EQ(!grants.empty(), allowed) << label;
    }
  }
}

TEST(CommandGate, OnlyLocalPagesAndThePlatformsHttpsOriginsAreGranted) {
  const std::pair<std::string, std::size_t> cases[] = {
      // The number of grants kept, in table order.
      {"https://{app}/app/thoughtloft?standalone=1", 2},  // its own host, and the sub-domain pattern
      {"https://{api}/", 2},
      {"https://a.b.c.{domain}/x", 1},
      {"https://{APP}:443/", 2},
      {"https://{app}:8443/", 0},
      {"http://{app}/", 0},
      {"https://{domain}/", 0},
      {"https://evil-{domain}/", 0},
      {"https://{app}.evil.example/", 0},
      {"https://{app}@evil.example/", 0},
      {"wss://{app}/", 0},
  };
  for (const auto& [address, kept] : cases) {
    auto grants = webshell::resolve_grants(gate(), "lumra_app_ready", "main", "main", remote(address));
    EXPECT_EQ(grants.size(), kept) << address;
  }
  auto local = webshell::resolve_grants(gate(), "lumra_app_ready", "main", "main", webshell::local_origin{});
  ASSERT_EQ(local.size(), 1u);
  // Compares addresses, not contents: the result points into the gate's own table, so a gate must
  // outlive the grants resolved from it.
  EXPECT_EQ(local[0], &gate().allowed.at("lumra_app_ready")[0]);

  // Names are exact: no trimming, no case folding, no family-form leniency.
  for (const char* name : {"TTS_STOP", "tts_stop ", "plugin:window|close", "plugin:window|title|x", "plugin:window",
                           "plugin:app|app_hide", "plugin:webview|create_webview_window", "nothing"}) {
    // Even the local origin in "main" gets nothing for these. "plugin:window|close" is a real
    // command in the catalogs that no permission of the capability allows, so being known is not
    // enough.
    EXPECT_TRUE(webshell::resolve_grants(gate(), name, "main", "main", webshell::local_origin{}).empty()) << name;
  }
}

TEST(CommandGate, ADeniedGrantWithAMatchingOriginRefusesWhateverItsLabels) {
  // A copy, so that the denial added below does not reach the shared gate and the other tests.
  webshell::command_gate denying = gate();
  auto grant = gate().allowed.at("tts_stop")[1];  // the application host
  // Without window patterns this grant could not match "main" by label, so a refusal below can
  // come only from its origin.
  grant.window_patterns.clear();
  denying.denied.emplace("tts_stop", std::vector<webshell::command_grant>{grant});
  // The same call on the unchanged gate would keep two grants, the host's own and the sub-domain
  // pattern's. The denial removes both, not just the one it was copied from.
  EXPECT_TRUE(webshell::resolve_grants(denying, "tts_stop", "main", "main", remote("https://{app}/")).empty());
  // Other origins keep their grants.
  EXPECT_EQ(webshell::resolve_grants(denying, "tts_stop", "main", "main", remote("https://{api}/")).size(), 2u);
  // One grant, the same as without the denial: a denied remote origin does not touch local pages.
  EXPECT_EQ(webshell::resolve_grants(denying, "tts_stop", "main", "main", webshell::local_origin{}).size(), 1u);
}

}  // namespace
