// The client of the platform's single-sign-on API.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lumra/result.hpp"
#include "signin/shared_signin.hpp"

namespace signin {

/// A value, or why the exchange failed.
template <class T>
using net_result = lumra::result<T, NetError>;

struct RefreshReply {
  std::string token;
  std::string refresh_token;
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

/// A new client: User-Agent, 4 s to connect, 8 s to the head, 8 s afresh for the
/// body; https only, redirects included. Falls back to `fallback_client`; nullptr
/// only when no client at all can be built.
[[nodiscard]] std::unique_ptr<http_client> signin_client();
/// The plain client: no User-Agent, the library's connect time-out, 30 s limits.
[[nodiscard]] std::unique_ptr<http_client> fallback_client();

[[nodiscard]] net_result<RefreshReply> refresh_session(http_client& client, std::string_view refresh_token);
/// The access token goes into an Authorization header, never into any output.
[[nodiscard]] net_result<std::string> mint_ticket(http_client& client, std::string_view access_token);
[[nodiscard]] net_result<ClientSession> open_client_session(http_client& client, std::string_view ticket);
/// Never reports anything: the answer, whatever it is, is dropped.
void logout_everywhere(http_client& client, std::string_view refresh_token);

}  // namespace signin
