// Files embedded at build time (see config/CMakeLists.txt).
#pragma once

#include <cstddef>

namespace config {

/// dist-stub/index.html, Brotli-compressed.
extern const unsigned char stub_index_br[];
extern const std::size_t stub_index_br_size;

/// desktop-icons/32x32.rgba: 32 x 32 straight-alpha RGBA.
extern const unsigned char icon_32_rgba[];
extern const std::size_t icon_32_rgba_size;

/// config/page-api/page_api.js (followed by a NUL).
extern const unsigned char page_api_js[];
extern const std::size_t page_api_js_size;

}  // namespace config
