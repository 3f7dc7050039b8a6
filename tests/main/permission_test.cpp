#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <lumra/settings.hpp>

#include "shell/setup.hpp"
#include "test_support.hpp"

namespace {

using shell::permission_kind;


struct permission_case {
  const char* name;
  std::optional<std::string> page;
  std::optional<std::string> host;
  permission_kind kind;
  bool allowed;
};

TEST(permission_policy, allows_location_and_media_on_the_start_host_only) {
  const std::string host(lumra::settings::panel_host);
  const std::string panel = "https://" + host + "/app/thoughtloft";
  const std::vector<permission_case> cases = {
      {"geolocation on the panel host", panel, host, permission_kind::geolocation, true},
      {"user media on the panel host", panel, host, permission_kind::user_media, true},
      {"notifications on the panel host", panel, host, permission_kind::other, false},
      {"plain http on the panel host", "http://" + host + "/x", host, permission_kind::geolocation, true},
      {"another port of the panel host", "https://" + host + ":8443/x", host, permission_kind::user_media, true},
      {"host in capitals is lowered by the parser", "https://" + test_support::ascii_upper(host) + "/", host, permission_kind::geolocation,
       true},
      {"another host", "https://foreign.test/app/thoughtloft", host, permission_kind::geolocation, false},
      {"a sub-domain", "https://x." + host + "/", host, permission_kind::geolocation, false},
      {"the shell's own page", "lumra-app://localhost/index.html", host, permission_kind::geolocation, false},
      {"no address yet", std::nullopt, host, permission_kind::geolocation, false},
      {"an address without a host", "about:blank", host, permission_kind::user_media, false},
      {"no permission host", panel, std::nullopt, permission_kind::geolocation, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::permission_allowed(c.page ? c.page->c_str() : nullptr, c.host, c.kind), c.allowed) << c.name;
  }
}

}  // namespace
