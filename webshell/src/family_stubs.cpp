#include "families.hpp"

namespace webshell::detail {

command_family image_family() {
  return {"image", [](command_request&) { return false; }};
}
command_family menu_family() {
  return {"menu", [](command_request&) { return false; }};
}

}  // namespace webshell::detail
