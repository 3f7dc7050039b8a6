// The sign-out marker's parser, on any file content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "signin/signin_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::int64_t value = signin::parse_signed_out_at(text);
  // Whatever parsed is what its decimal form parses to.
  if (value != 0 && signin::parse_signed_out_at(std::to_string(value) + "\n") != value) __builtin_trap();
  return 0;
}
