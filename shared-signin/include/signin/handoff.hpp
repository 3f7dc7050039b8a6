// The start-up hand-off address and the text helpers it is built from.
#pragma once

#include <string>
#include <string_view>

namespace signin {

/// RFC 3986 unreserved bytes copied, every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view bytes);

/// The path, query and fragment of an address: never empty, always one leading "/".
std::string next_path(std::string_view address);

/// The platform's hand-off address carrying the ticket and the path to show next.
std::string handoff_url(std::string_view ticket, std::string_view next);

}  // namespace signin
