/*
 * Turns the script bytes linked into the program into text that carries the given key, by swapping
 * a placeholder for the quoted key.
 */
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core.hpp"
#include "lumra/text.hpp"

namespace webshell {
extern const unsigned char channel_js[];
extern const std::size_t channel_js_size;
}  // namespace webshell

namespace webshell::detail {

std::string build_channel_script(const std::string& invoke_key) {
  constexpr std::string_view placeholder = "__LUMRA_INVOKE_KEY__";
  std::string script(reinterpret_cast<const char*>(channel_js), channel_js_size);
  auto at = script.find(placeholder);
  // The second search starts at at + 1, past the first hit; the single replace below would leave
  // another placeholder in the script.
  if (at == std::string::npos || script.find(placeholder, at + 1) != std::string::npos) {
    throw std::logic_error("channel script: the key placeholder must appear exactly once");
  }
  script.replace(at, placeholder.size(), lumra::quote_script_string(invoke_key));
  return script;
}

}  // namespace webshell::detail
