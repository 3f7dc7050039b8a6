// The client of the platform's single-sign-on API.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lumra/result.hpp"
#include "signin/exchanges.hpp"
#include "signin/shared_signin.hpp"

namespace signin {

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

/// The plain client: no User-Agent, the library's connect time-out, 30 s limits.
[[nodiscard]] std::unique_ptr<http_client> fallback_client();

[[nodiscard]] net_result<ClientSession> open_client_session(http_client& client, std::string_view ticket);
/// Never reports anything: the answer, whatever it is, is dropped.
void logout_everywhere(http_client& client, std::string_view refresh_token);

}  // namespace signin
