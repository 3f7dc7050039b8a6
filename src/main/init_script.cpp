#include "shell/init_script.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include <lumra/settings.hpp>

namespace shell {

extern const unsigned char desktop_bridge_js[];
extern const std::size_t desktop_bridge_js_size;

namespace {

std::string bridge_with_domain() {
  std::string script(reinterpret_cast<const char*>(desktop_bridge_js), desktop_bridge_js_size);
  // The bridge carries a JSON-string token where the platform domain goes.
  constexpr std::string_view token = "\"__LUMRA_PLATFORM_DOMAIN__\"";
  const std::string domain = nlohmann::json(std::string(lumra::settings::platform_domain)).dump();
  for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at + domain.size())) {
    script.replace(at, token.size(), domain);
  }
  return script;
}

void append_escape(std::string& out, UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

bool needs_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != 0x20;
    default:
      return false;
  }
}

}  // namespace

const std::string DESKTOP_BRIDGE_SCRIPT = bridge_with_domain();

std::string quote_script_string(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  const auto length = static_cast<std::int32_t>(value.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not UTF-8: the literal stays valid with a replacement character.
      append_escape(out, 0xFFFD);
      continue;
    }
    switch (c) {
      case 0x00:
        // "\0" before a digit would read as a legacy octal escape.
        if (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
          append_escape(out, c);
        } else {
          out += "\\0";
        }
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case 0x5C:
        out += "\\\\";
        continue;
      case 0x22:
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      append_escape(out, c);
    } else {
      out.append(value.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string build_init_script(std::string_view address, std::optional<std::string_view> boot_language) {
  std::string script = "window.__LU_PANEL_URL=" + quote_script_string(address) + ";\n";
  if (boot_language) script += "window.__LU_BOOT_LANG=" + quote_script_string(*boot_language) + ";\n";
  script += DESKTOP_BRIDGE_SCRIPT;
  return script;
}

}  // namespace shell
