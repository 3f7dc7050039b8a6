#include "config/app_context.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "embedded.hpp"
#include "lumra/log.hpp"
#include "lumra/settings.hpp"

namespace config {
namespace {

constexpr std::string_view product_name = "Lumra-thoughtloft";
constexpr std::string_view version_text = "1.0.0";
constexpr std::string_view frontend_dist = "../dist-stub";
constexpr std::array<std::string_view, 5> bundle_icons = {
    "desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
    "desktop-icons/icon.png",  "desktop-icons/icon.ico",
};
constexpr std::string_view authors = "Lumra";
constexpr std::string_view description = "Lumra desktop standalone \u2014 thoughtloft";
constexpr std::string_view identifier_name = "lumra_thoughtloft";

constexpr std::uint32_t icon_side = 32;
static_assert(icon_side * icon_side * 4 == 4096);

std::span<const std::uint8_t> bytes(const unsigned char* data, std::size_t size) { return {data, size}; }

}  // namespace

AssetTable stub_asset_table() {
  AssetTable table;
  table.files.emplace("/index.html", AssetEntry{"/index.html", bytes(stub_index_br, stub_index_br_size)});
  return table;
}

AppContext build_app_context(AssetTable assets) {
  AppContext ctx;

  ctx.settings.product_name = product_name;
  ctx.settings.version = version_text;
  ctx.settings.identifier = lumra::settings::app_identifier;
  ctx.settings.frontend_dist = frontend_dist;
  ctx.settings.bundle_icons.assign(bundle_icons.begin(), bundle_icons.end());

  ctx.assets = std::make_unique<const AssetTable>(std::move(assets));

  ctx.package.name = product_name;
  auto version = parse_semantic_version(version_text);
  if (!version.ok()) {
    // A constant of the program: only a broken build gets here.
    lumra::plain_log.line("invalid built-in version " + std::string(version_text) + ": " + version.error());
    std::abort();
  }
  ctx.package.version = std::move(version.value());

  // The catalogs, then the tables the capability resolves to; the built-in
  // texts always compile, so a failure is a broken build.
  PermissionCatalogMap catalogs = build_permission_catalogs();
  const AccessProfile profile = access_profile(catalogs);
  auto gate = build_command_gate(std::move(catalogs), profile);
  if (!gate.ok()) {
    lumra::plain_log.line("invalid built-in command gate: " + gate.error());
    std::abort();
  }
  ctx.gate = std::move(gate.value());

  if (icon_32_rgba_size != std::size_t{icon_side} * icon_side * 4) {
    lumra::plain_log.line("embedded window icon has " + std::to_string(icon_32_rgba_size) + " bytes, expected 4096");
    std::abort();
  }
  ctx.default_window_icon = IconImage{bytes(icon_32_rgba, icon_32_rgba_size), icon_side, icon_side};
  ctx.package.authors = authors;
  ctx.package.description = description;
  ctx.package.identifier_name = identifier_name;
  ctx.page_api_scripts = PageApiScripts{{std::string_view(reinterpret_cast<const char*>(page_api_js), page_api_js_size)}};
  return ctx;
}

lumra::result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return lumra::fail("brotli: out of memory");

  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::array<std::uint8_t, 16384> chunk{};
  while (true) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return lumra::fail("brotli: trailing bytes after the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return lumra::fail("brotli: truncated stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return lumra::fail(std::string("brotli: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::optional<std::string> find_asset(const AssetTable& assets, std::string_view path) {
  auto it = assets.files.find(path);
  if (it == assets.files.end()) return std::nullopt;
  auto decoded = brotli_decompress(it->second.content);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.value());
}

webshell::shell_config to_shell_config(const AppContext& context) {
  webshell::shell_config shell;
  shell.product_name = context.settings.product_name;
  shell.version = context.settings.version;
  shell.identifier = context.settings.identifier;
  // The table sits in the context's own heap box, which outlives the shell.
  const AssetTable* table = context.assets.get();
  shell.asset = [table](std::string_view path) -> std::optional<std::string> {
    if (table == nullptr) return std::nullopt;
    return find_asset(*table, path);
  };
  shell.default_icon = webshell::icon_image{context.default_window_icon.rgba.data(),
                                            context.default_window_icon.width,
                                            context.default_window_icon.height};
  if (context.settings.page_global_api && context.page_api_scripts) {
    for (std::string_view script : context.page_api_scripts->scripts) shell.page_api_scripts.emplace_back(script);
  }
  shell.gate = context.gate.tables;
  return shell;
}

}  // namespace config
