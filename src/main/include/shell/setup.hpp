// The setup step: the main window, its web-view hooks and the permission policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <lumra/result.hpp>
#include <webshell/app.hpp>

extern "C" {
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
}

namespace shell {

/// The label of the panel window.
inline constexpr std::string_view main_window_label = "main";

/// Runs once at the loop's first turn: the update slot, the sign-in hand-off,
/// the main window and its hooks. Fails only when the window cannot be built.
[[nodiscard]] lumra::result<void> setup_app(webshell::app& app, std::string display_name,
                                            const std::string& start_address);

/// The first two-byte, lower-cased language prefix of LC_ALL, LC_MESSAGES or
/// LANG; empty when none has one.
[[nodiscard]] std::string detect_boot_language();

/// An external address for a window address that begins with "http" or that
/// parses as an http or https address ("HTTPS://...", " https://... "), else
/// the shell's own page. An "http" address that does not parse aborts.
[[nodiscard]] webshell::first_address first_address_for(std::string_view window_address);

[[nodiscard]] lumra::result<webshell::window> build_main_window(webshell::app& app, std::string title,
                                                                webshell::first_address address,
                                                                std::string_view start_address,
                                                                std::string_view boot_language);

void enable_webrtc_media(WebKitWebView* view);

/// Connects the permission policy; `permission_host` is the start host.
void hook_permission_requests(WebKitWebView* view, std::optional<std::string> permission_host);

enum class permission_kind { geolocation, user_media, other };

/// The policy: geolocation and camera/microphone are allowed for a page on
/// the permission host (any scheme or port); everything else is denied.
[[nodiscard]] bool permission_allowed(const char* page_uri, const std::optional<std::string>& permission_host,
                                      permission_kind kind);

/// The "permission-request" handler: decides every request; always true.
bool on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                           const std::optional<std::string>& permission_host);

}  // namespace shell
