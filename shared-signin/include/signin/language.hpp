// The Persian language test that picks the display name.
#pragma once

#include <string_view>

namespace signin {

/// Whether a language tag or locale name names Persian: its trimmed head before
/// the first "-", ".", "@" or "_", ASCII-lower-cased, is fa, fas, per, pes or prs.
[[nodiscard]] bool is_persian_language(std::string_view tag);

}  // namespace signin
