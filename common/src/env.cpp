/*
 * Wraps getenv and setenv, with the UTF-8 check layered on the plain read.
 */
#include "lumra/env.hpp"

#include <cstdlib>

#include "lumra/text.hpp"

namespace lumra::env {

std::optional<std::string_view> read(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Borrows the environment's storage: a later `set` of this name may invalidate the view.
  return std::string_view(value);
}

std::optional<std::string_view> read_utf8(const char* name) {
  auto value = read(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool set(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

}  // namespace lumra::env
