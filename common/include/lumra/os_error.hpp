// The one wording of an operating-system error in the texts that pages and
// users see.
#pragma once

#include <string>

namespace lumra {

/// The system's description of `code` (an errno value), then " (os error N)".
[[nodiscard]] std::string os_error_text(int code);

}  // namespace lumra
