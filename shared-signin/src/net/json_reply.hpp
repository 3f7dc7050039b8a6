// Classifying an answer of the single-sign-on API and reading its JSON body.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/signin_client.hpp"

namespace signin {

/// An answer whose final head has arrived and whose body has not been read.
struct http_answer {
  long status = 0;
  /// Reads the whole body, giving up `allowance` after the call; nothing when it cannot.
  std::function<std::optional<std::string>(std::chrono::milliseconds allowance)> read_body;
  /// The client's request time-out: reading the body gets this much afresh.
  std::chrono::milliseconds request_timeout{8000};
};

/// 401/403: Rejected; other non-2xx: Unreachable (neither reads the body);
/// 2xx: the body as one JSON text, or BadReply.
[[nodiscard]] net_result<nlohmann::json> read_json_reply(const http_answer& answer);

}  // namespace signin
