// The shell's own pages, served from the embedded assets under its scheme.
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <whatwg_url/url.hpp>

#include "core.hpp"
#include "scheme_response.hpp"
#include "lumra/text.hpp"

namespace webshell::detail {
namespace {

struct type_entry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<type_entry, 18> content_types{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
}};

// The content type a path is served with, by its extension.
std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string extension = lumra::ascii_lower(path.substr(dot));
    for (const auto& entry : content_types) {
      if (entry.extension == extension) return std::string(entry.type);
    }
  }
  return "application/octet-stream";
}

void not_found(WebKitURISchemeRequest* request) { finish_scheme_request(request, 404, std::string("not found"), "text/plain"); }

void serve(const app_core& core, WebKitURISchemeRequest* request) {
  auto url = whatwg_url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host() != "localhost" || !core.config.asset) return not_found(request);
  std::string path = url->path().empty() || url->path() == "/" ? std::string("/index.html") : url->path();
  g_autofree gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (decoded == nullptr) return not_found(request);
  auto bytes = core.config.asset(decoded);
  if (!bytes) return not_found(request);
  finish_scheme_request(request, 200, std::move(*bytes), content_type_for(decoded));
}

void asset_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  try {
    serve(**static_cast<const core_ref*>(data), request);
  } catch (const std::exception& e) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
  } catch (...) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset request failed");
    webkit_uri_scheme_request_finish_error(request, error);
  }
}

}  // namespace

void register_asset_scheme(app_core& core) {
  const std::string scheme(asset_scheme);
  // The web context outlives the run, and a page can still ask it for an asset
  // then, so the handler holds the core itself until the context lets it go.
  webkit_web_context_register_uri_scheme(core.web_context, scheme.c_str(), asset_request_cb,
                                         new core_ref(core.shared_from_this()), delete_core_ref_cb);
  // A secure context, like an https page: the page API needs one.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(core.web_context),
                                                        scheme.c_str());
}

}  // namespace webshell::detail
