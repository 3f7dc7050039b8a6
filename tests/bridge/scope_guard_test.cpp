// The launcher scope guard: `__luScopeTarget` as a table, and the bounce guard
// through real navigations of a web view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "bridge_harness.hpp"
#include "lumra/settings.hpp"

namespace {

using bridge_test::https_origin;
using bridge_test::page_view;
using bridge_test::panel_address;
using nlohmann::json;

// Checks where the page bridge sends a window that has strayed from its panel, and when it gives
// up doing so. One test calls the decision function directly with addresses; the others navigate a
// real view and read where it ends up. The bounce count is followed in both places it can live: a
// session storage record, and the `lub` query parameter when that record cannot be used. The view
// is built by open(), which each test calls before anything else touches the page.
const std::string origin = https_origin(lumra::settings::panel_host);
const std::string domain(lumra::settings::platform_domain);
const std::string bounce_key = "lumra.scope.bounce";

class scope_guard : public ::testing::Test {
 protected:
  void SetUp() override { bridge_test::serve_pages(standin_); }

  // The refusing script goes in ahead of the bridge, so the bridge already meets a throwing
  // sessionStorage when it runs.
  void open(bool session_storage = true) {
    std::vector<std::string> scripts;
    if (!session_storage) scripts.emplace_back(bridge_test::refuse_session_storage_script);
    scripts.push_back(bridge_test::init_script(panel_address(), "fa"));
    view_ = std::make_unique<page_view>(bridge_test::view_options{std::move(scripts)});
    // Besides proving that the panel itself is not bounced, this leaves the view on the panel's
    // origin, whose session storage the tests then read and write.
    ASSERT_EQ(view_->navigate(panel_address()), panel_address());
  }

  // The raw bounce record, or null when there is none.
  json stored_record() { return view_->run("return sessionStorage.getItem(\"" + bounce_key + "\");"); }

  test_support::platform_standin standin_;
  // Declared after standin_ and so destroyed before it: the view is gone before the server its
  // pages come from.
  std::unique_ptr<page_view> view_;
};

TEST_F(scope_guard, scope_target_table) {
  struct row {
    // An empty `expected` means the window stays where it is.
    std::string start, here, referrer, expected;
  };
  const std::string start = panel_address();
  std::string upper_host(lumra::settings::panel_host);
  // toupper is undefined for negative values, hence the unsigned char parameter.
  std::transform(upper_host.begin(), upper_host.end(), upper_host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  // Neighbouring rows differ in one detail, which is what they test. `%61uth` decodes to `auth`
  // and stays, while `authx` is a different name and bounces. Port 443 is the https default and
  // drops out in parsing, so that row is the same origin; 8443 is not. When adding a row, keep its
  // near twin with the opposite answer.
  std::vector<row> rows = {
      // Launcher entry pages of the start host go back to start.
      {start, origin + "/", "", start},
      {start, origin, "", start},
      {start, origin + "/index.html", "", start},
      {start, origin + "/index.htm", "", start},
      {start, origin + "/home", "", start},
      {start, origin + "/?tab=all#top", "", start},
      {start, origin + "/HOME", "", ""},
      {start, origin + "/home/", "", ""},
      // The window's own panel is left alone whatever its query or referrer.
      {start, origin + "/app/thoughtloft", origin + "/", ""},
      {start, origin + "/app/thoughtloft/notes/7?x=1", "", ""},
      {start, origin + "/app/thoughtloft?next=%2F", origin + "/", ""},
      // Only the panel's letters, not the panel: outside unless led there by a launcher page.
      {start, origin + "/app/thoughtloftx", "", ""},
      {start, origin + "/app/thoughtloftx", origin + "/", start},
      {start, origin + "/app/other", origin + "/home", start},
      {start, origin + "/app/other", start, ""},
      // Sign-in and hand-off routes, by query name whatever the value.
      {start, origin + "/?next=%2Fapp", "", ""},
      {start, origin + "/?auth", "", ""},
      {start, origin + "/?%61uth=1", "", ""},
      {start, origin + "/?authx=1", "", start},
      {start, origin + "/api/sso/session?ticket=t1&next=%2Fapp%2Fthoughtloft", origin + "/", ""},
      // Other origins.
      {start, https_origin("www." + domain) + "/", "", ""},
      {start, "http://" + std::string(lumra::settings::panel_host) + "/", "", ""},
      {start, origin + ":8443/", "", ""},
      {start, origin + ":443/", "", start},
      // Reached from a launcher page of the same origin, and only from one.
      {start, origin + "/api/x", origin + "/", start},
      {start, origin + "/api/x", origin + "/?q=1", start},
      {start, origin + "/api/x", "", ""},
      {start, origin + "/api/x", origin + "/app/other", ""},
      {start, origin + "/api/x", https_origin("www." + domain) + "/", ""},
      {start, origin + "/api/x", "not an address", ""},
      // start is answered as the parser serialises it.
      {" " + start, origin + "/", "", start},
      {"https://" + upper_host + "/app/thoughtloft?standalone=1&sv=1.0.0.17", origin + "/", "", start},
      // Starts that are never guarded.
      {origin + "/app/browser", origin + "/", "", ""},
      {origin + "/app/browser/tab?u=1", origin + "/home", "", ""},
      {origin + "/", origin + "/", "", ""},
      {origin + "/app/", origin + "/", "", ""},
      {origin + "/app//x", origin + "/", "", ""},
      {origin + "/apps/x", origin + "/", "", ""},
      // Unparsable input.
      {"not an address", origin + "/", "", ""},
      {start, "::", "", ""},
  };
  // The launcher path and the launcher referrer would each cause a bounce, so the empty answer can
  // only come from the query name.
  for (const char* name : {"auth", "next", "redirect", "share", "lumra_sso", "signin", "login", "ticket"}) {
    rows.push_back({start, origin + "/?" + name + "=1", origin + "/", ""});
  }

  json input = json::array();
  for (const auto& r : rows) input.push_back({r.start, r.here, r.referrer});
  open();
  // JSON text is also a valid script literal, so the rows need no escaping of their own. The
  // spread passes start, here and referrer in that order, and the answers come back in row order.
  const json got = view_->run("const rows = " + input.dump() + "; return rows.map(r => window.__luScopeTarget(...r));");
  // Fatal because the loop indexes both lists together; a script that failed gives null, whose
  // size is 0, and stops here.
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("start=" + rows[i].start + " here=" + rows[i].here + " referrer=" + rows[i].referrer);
    EXPECT_EQ(got[i], rows[i].expected);
  }
}

// The visits share one view and so one session: n goes 1, 2, 3, and the fourth visit finds the
// limit reached. They must follow each other quickly, since a record 15 s old starts the count
// again.
TEST_F(scope_guard, launcher_visits_bounce_three_times_then_stay) {
  open();
  const std::string start = panel_address();
  int i = 0;
  for (const char* path : {"/", "/home", "/index.html"}) {
    ++i;
    SCOPED_TRACE(path);
    EXPECT_EQ(view_->navigate(origin + path), start);
    const json record = stored_record();
    ASSERT_TRUE(record.is_string());
    // Exactly {n, t}, in that order.
    const json parsed = json::parse(record.get<std::string>());
    // rfind with position 0 matches only at the start, so this pins the key order, which the
    // parsed object does not keep.
    EXPECT_EQ(record.get<std::string>().rfind("{\"n\":" + std::to_string(i) + ",\"t\":", 0), 0U) << record;
    EXPECT_EQ(parsed.size(), 2U);
    EXPECT_TRUE(parsed["t"].is_number());
  }
  const json before = stored_record();
  EXPECT_EQ(view_->navigate(origin + "/"), origin + "/");
  // Compared as raw text, so a visit that stays may not even refresh t.
  EXPECT_EQ(stored_record(), before);
  // The own panel stays reachable.
  EXPECT_EQ(view_->navigate(start), start);
}

// The limit is 3 within 15 s. At 14 s the record still holds, which leaves about a second for the
// navigation to begin; at 15 s it has expired, so the visit bounces and n restarts at 1. 2.9 is
// cut to 2, still under the limit, and is stored as 3. A record with an unusable n or t also
// restarts at 1.
TEST_F(scope_guard, stored_bounce_record_decides_the_count) {
  open();
  struct row {
    const char* name;
    std::string value;  // JS expression giving the stored text
    bool bounced;
    int stored_n;  // n afterwards
  };
  const std::vector<row> rows = {
      {"limit reached recently", "JSON.stringify({n: 3, t: Date.now() - 14000})", false, 3},
      {"limit reached 15 s ago", "JSON.stringify({n: 3, t: Date.now() - 15000})", true, 1},
      {"fraction dropped", "JSON.stringify({n: 2.9, t: Date.now()})", true, 3},
      {"n not a number", "JSON.stringify({n: \"3\", t: Date.now()})", true, 1},
      {"t missing", "JSON.stringify({n: 3})", true, 1},
      {"empty", "\"\"", true, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The value goes in unquoted, so Date.now() is evaluated in the page just before the
    // navigation. Each row overwrites the record left by the previous one.
    view_->run("sessionStorage.setItem(\"" + bounce_key + "\", " + r.value + ");");
    const std::string ended = view_->navigate(origin + "/");
    EXPECT_EQ(ended, r.bounced ? panel_address() : origin + "/");
    const json record = stored_record();
    ASSERT_TRUE(record.is_string());
    EXPECT_EQ(json::parse(record.get<std::string>())["n"], r.stored_n);
  }
}

TEST_F(scope_guard, without_session_storage_the_address_counts_bounces) {
  open(false);
  // Guards the premise: were storage usable, the bounces would be counted there and the address
  // would carry no counter.
  ASSERT_EQ(view_->run("try { sessionStorage.getItem(\"x\"); return \"usable\"; } catch (e) { return \"fails\"; }"),
            "fails");
  const std::string start = panel_address();
  // Joining with `&` relies on the panel address already having a query.
  EXPECT_EQ(view_->navigate(origin + "/"), start + "&lub=1");
  EXPECT_EQ(view_->navigate(origin + "/?lub=1"), start + "&lub=2");
  // The address counter stops at 2, one bounce earlier than the stored record. Above it, as with 7
  // below, the window also stays and the address is left untouched.
  EXPECT_EQ(view_->navigate(origin + "/?lub=2"), origin + "/?lub=2");
  EXPECT_EQ(view_->navigate(origin + "/home?x=1&lub=7"), origin + "/home?x=1&lub=7");
}

TEST_F(scope_guard, stored_record_that_is_not_json_falls_back_to_the_address_counter) {
  open();
  view_->run("sessionStorage.setItem(\"" + bounce_key + "\", \"not json {\");");
  EXPECT_EQ(view_->navigate(origin + "/"), panel_address() + "&lub=1");
  // The unreadable text is left in place rather than replaced by a new record.
  EXPECT_EQ(stored_record(), "not json {");
}

}  // namespace
