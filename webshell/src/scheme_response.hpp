// Finishing a request of one of the shell's schemes. Private to webshell.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <webkit2/webkit2.h>

#include "webshell/command.hpp"

namespace webshell::detail {

using header_list = std::span<const std::pair<const char*, const char*>>;

/// Answers `request` with `status`, `body` as `type` (no Content-Type when
/// empty) and `headers`. Main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, std::string body, std::string_view type,
                           header_list headers = {});
void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, byte_buffer body, std::string_view type,
                           header_list headers = {});

}  // namespace webshell::detail
