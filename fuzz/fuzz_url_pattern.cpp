// URL patterns: any text compiled as a pattern and tested against any URL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "whatwg_url/url.hpp"
#include "whatwg_url/url_pattern.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// `text` with the pattern syntax's special characters escaped, so that it
// reads as fixed text.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The origin pattern that names exactly the origin of `u`: it must accept
// `other` exactly when `other` has the same origin. This is the host check
// the gate relies on, with canonicalisation on both sides.
void check_exact_origin(const whatwg_url::url& u, const std::optional<whatwg_url::url>& other) {
  if (u.origin() == "null") return;
  std::string text = u.scheme() + "://" + escaped(u.host());
  if (u.port()) text += ":" + std::to_string(*u.port());
  const auto pattern = whatwg_url::compile_origin_pattern(text);
  check(pattern.ok());
  check(pattern->test(u));
  if (other) check(pattern->test(*other) == (other->scheme() != "blob" && other->origin() == u.origin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A NUL splits the input into a pattern and a URL.
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const auto target = split == std::string_view::npos ? std::nullopt : whatwg_url::parse(input.substr(split + 1));

  const auto standard = whatwg_url::url_pattern::compile(text);
  const auto origin = whatwg_url::compile_origin_pattern(text);
  // The origin rules only widen components to "*", which always compiles.
  check(standard.ok() == origin.ok());
  if (standard) {
    check(whatwg_url::url_pattern::compile(text).ok());
    check(standard->source() == text);
  }
  if (standard && target) check(!standard->test(*target) || origin->test(*target));

  if (const auto as_url = whatwg_url::parse(text)) check_exact_origin(*as_url, target);
  return 0;
}
