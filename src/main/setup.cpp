#include "shell/setup.hpp"

#include <cstdlib>

#include <webkit2/webkit2.h>
#include <whatwg_url/url.hpp>

#include "lumra/env.hpp"
#include "lumra/log.hpp"
#include "lumra/text.hpp"

#include "shell/init_script.hpp"
#include "shell/start.hpp"
#include "shell/update_slot.hpp"
#include "signin_app/startup_signin.hpp"

namespace shell {
namespace {

bool begins_with_http(std::string_view text) { return text.starts_with("http"); }

// An address opens as an external page when it begins with "http", or when
// the URL parser reads it as http or https: the parser strips surrounding
// spaces and lower-cases the scheme, so an accepted start address such as
// " HTTPS://..." is one too, and keeps the permission policy of its host.
bool is_external(std::string_view address, const std::optional<whatwg_url::url>& parsed) {
  return begins_with_http(address) || (parsed && (parsed->scheme() == "https" || parsed->scheme() == "http"));
}

void delete_host_cb(gpointer data, GClosure*) { delete static_cast<std::optional<std::string>*>(data); }

gboolean permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  try {
    return on_permission_request(view, request, *static_cast<const std::optional<std::string>*>(data)) ? TRUE : FALSE;
  } catch (...) {
    // Decide it anyway: an undecided request would fall to WebKit's default.
    webkit_permission_request_deny(request);
    return TRUE;
  }
}

}  // namespace

std::string detect_boot_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto text = lumra::env::read_utf8(name);
    if (!text) continue;
    std::string_view prefix = text->substr(0, text->find_first_of("_.-@"));
    std::string lowered = lumra::lower_case(prefix);
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

webshell::first_address first_address_for(std::string_view window_address) {
  auto parsed = whatwg_url::parse(window_address);
  if (!is_external(window_address, parsed)) return webshell::app_page{"index.html"};
  if (!parsed) {
    lumra::plain_log.line("invalid start address");
    std::abort();
  }
  return *parsed;
}

lumra::result<webshell::window> build_main_window(webshell::app& app, std::string title,
                                                  webshell::first_address address, std::string_view start_address,
                                                  std::string_view boot_language) {
  webshell::window_options options;
  options.label = std::string(main_window_label);
  options.address = std::move(address);
  options.title = std::move(title);
  options.inner_size = {1280, 800};
  options.min_inner_size = webshell::logical_size{480, 360};
  options.maximized = true;
  options.visible = true;
  options.drag_drop = false;
  // The head carries start_address, never the hand-off address.
  options.init_scripts = {{build_init_script(start_address, boot_language), true}};
  return app.build_window(std::move(options));
}

void enable_webrtc_media(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void hook_permission_requests(WebKitWebView* view, std::optional<std::string> permission_host) {
  g_signal_connect_data(view, "permission-request", G_CALLBACK(permission_request_cb),
                        new std::optional<std::string>(std::move(permission_host)), delete_host_cb,
                        static_cast<GConnectFlags>(0));
}

bool permission_allowed(const char* page_uri, const std::optional<std::string>& permission_host, permission_kind kind) {
  if (page_uri == nullptr) return false;
  const auto page_host = whatwg_url::host_of(page_uri);
  if (!page_host) return false;
  // Only the host counts: scheme, port and path are not compared.
  if (!permission_host || *permission_host != *page_host) return false;
  return kind == permission_kind::geolocation || kind == permission_kind::user_media;
}

bool on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                           const std::optional<std::string>& permission_host) {
  permission_kind kind = permission_kind::other;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    kind = permission_kind::geolocation;
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    kind = permission_kind::user_media;
  }
  if (permission_allowed(webkit_web_view_get_uri(view), permission_host, kind)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return true;
}

lumra::result<void> setup_app(webshell::app& app, std::string display_name, const std::string& start_address) {
  // Registered before any window exists, so that no page can run ahead of it.
  app.emplace_state<update_slot>();

  // The sign-in hand-off never fails: at worst the window opens the start address.
  const std::string window_address = signin_app::start_shared_signin(start_address);
  webshell::first_address first = first_address_for(window_address);
  const std::string boot_language = detect_boot_language();

  auto built = build_main_window(app, std::move(display_name), std::move(first), start_address, boot_language);
  if (!built.ok()) return lumra::fail(built.error());
  webshell::window main_window = built.value();

  // Media capture is switched on for every start address; the permission
  // policy below decides which host may use it.
  main_window.run_with_web_view([](WebKitWebView* view) { enable_webrtc_media(view); });

  // Security: the policy is keyed to the host of the start address, which only
  // the command line sets; a start address that is not http(s) gets none.
  if (is_external(start_address, whatwg_url::parse(start_address))) {
    std::optional<std::string> permission_host = whatwg_url::host_of(start_address);
    main_window.run_with_web_view(
        [host = std::move(permission_host)](WebKitWebView* view) { hook_permission_requests(view, host); });
  }

  return {};
}

}  // namespace shell
