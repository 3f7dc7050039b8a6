// The host parser: domains (through IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include "whatwg_url/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace whatwg_url::detail {

struct parsed_host {
  host_type kind = host_type::none;
  std::string text;  // serialised
};

// Parses a host as the Standard's host parser does; `is_opaque` is true for
// non-special schemes. Absent on failure.
[[nodiscard]] std::optional<parsed_host> parse_host(std::string_view input, bool is_opaque);

}  // namespace whatwg_url::detail
