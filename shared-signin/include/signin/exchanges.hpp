// The two single-sign-on exchanges that the start-up hand-off makes with a
// stored refresh token: renewing the session, then minting a ticket.
#pragma once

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

/// A new client: User-Agent, 4 s to connect, 8 s to the head, 8 s afresh for the
/// body; https only, redirects only within PLATFORM_ORIGIN, bodies up to 1 MiB;
/// the process's one trust store. Falls back to the plain client; nullptr
/// only when no client at all can be built.
[[nodiscard]] std::unique_ptr<http_client> signin_client();

[[nodiscard]] net_result<RefreshReply> refresh_session(http_client& client, std::string_view refresh_token);
/// The access token goes into an Authorization header, never into any output.
[[nodiscard]] net_result<std::string> mint_ticket(http_client& client, std::string_view access_token);

}  // namespace signin
