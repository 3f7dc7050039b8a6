// The stored record's decoder, on any bytes another application may have left.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signin/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = signin::decode_shared_record(text);
  if (decoded.ok() && signin::is_valid_shared_record(*decoded)) {
    // A valid record survives a trip through the stored form unchanged.
    auto again = signin::decode_shared_record(signin::shared_record_json(*decoded));
    if (!again.ok() || again->v != decoded->v || again->user_id != decoded->user_id ||
        again->refresh_token != decoded->refresh_token || again->updated_at != decoded->updated_at) {
      __builtin_trap();
    }
  }
  return 0;
}
