// The own-page test: whether a command comes from the application's own
// panel page in the main window.
#pragma once

#include <webshell/app.hpp>

namespace shell {

/// True when `caller` is the window labelled "main" and its web view shows
/// an https page whose host is the panel host (port, path, query and
/// fragment aside). From a thread other than the main thread this waits for
/// the main thread to read the address.
[[nodiscard]] bool is_own_page(const webshell::window& caller);

}  // namespace shell
