// The URL parser, on any input, alone and against a base.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "whatwg_url/url.hpp"

namespace {

// A parsed URL's serialisation parses back to the same URL: hosts compared
// after one parse must compare the same after any number of them.
void check_round_trip(const whatwg_url::url& parsed) {
  const auto again = whatwg_url::parse(parsed.href());
  if (!again || !(*again == parsed)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A NUL splits the input into a base and a relative reference.
  const std::size_t split = text.find('\0');
  const auto base = whatwg_url::parse(text.substr(0, split));
  if (base) check_round_trip(*base);
  if (split != std::string_view::npos) {
    const auto relative = whatwg_url::parse(text.substr(split + 1), base ? &*base : nullptr);
    if (relative) check_round_trip(*relative);
  }
  return 0;
}
