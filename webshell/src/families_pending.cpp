// TEMPORARY until the families branch is merged: no built-in family yet.
#include "gate.hpp"

namespace webshell::detail {
void register_builtin_families(app_core&) {}
}  // namespace webshell::detail
