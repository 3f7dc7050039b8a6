/*
 * Builds five command families whose handlers take nothing: each returns false without touching
 * the request, and the gate turns that into a "not found" reply.
 */
#include "families.hpp"

namespace webshell::detail {

command_family path_family() {
  return {"path", [](command_request&) { return false; }};
}
command_family window_family() {
  return {"window", [](command_request&) { return false; }};
}
command_family webview_family() {
  return {"webview", [](command_request&) { return false; }};
}
command_family image_family() {
  return {"image", [](command_request&) { return false; }};
}
command_family menu_family() {
  return {"menu", [](command_request&) { return false; }};
}

}  // namespace webshell::detail
