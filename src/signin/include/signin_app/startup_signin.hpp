// The start-up sign-in hand-off that the setup step runs before the main window exists.
#pragma once

#include <string>

namespace signin_app {

/// The address the main window opens: a copy of `start_address`. Logs nothing.
[[nodiscard]] std::string start_shared_signin(const std::string& start_address);

}  // namespace signin_app
