// The command gate's tables and its two pure steps: who called, and which
// grants let that caller use a command. The shell runs them for every page
// command before any handler sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <whatwg_url/url.hpp>
#include <whatwg_url/url_pattern.hpp>

#include <webshell/label_glob.hpp>

namespace webshell {

/// Matched against a whole window or web-view label, case-sensitively.
using window_label_pattern = label_glob;
/// Matched against the caller's parsed URL; compiled with
/// whatwg_url::compile_origin_pattern.
using origin_pattern = whatwg_url::url_pattern;

/// A page served by the shell itself.
struct local_origin {};

/// Who called: a page of the shell's own (Local), or a page with this URL (Remote).
using caller_origin = std::variant<local_origin, whatwg_url::url>;

/// One way a command may be called.
struct command_grant {
  std::optional<std::uint64_t> scope_id;
  std::vector<window_label_pattern> window_patterns;
  std::vector<window_label_pattern> webview_patterns;
  /// Local pages, or remote pages whose URL the pattern accepts.
  std::variant<local_origin, origin_pattern> origin;
};

/// Full command name as the page sends it -> its grants, in byte order of
/// the names. Names are exact and case-sensitive.
using command_grant_table = std::map<std::string, std::vector<command_grant>, std::less<>>;

/// Read-only for the run.
struct command_gate {
  command_grant_table allowed;
  command_grant_table denied;
  /// The application brings a catalog of its own commands; they then need a
  /// grant like family commands, even from a local page.
  bool has_own_catalog = false;
};

/// Local when `caller` is on the shell's own scheme and host, else Remote.
[[nodiscard]] caller_origin classify_caller(const whatwg_url::url& caller);

/// The grants that let `origin` call `command` from the window and web view
/// with these labels, in table order; empty when none does or a denied
/// grant's origin matches. The result points into `gate`.
[[nodiscard]] std::vector<const command_grant*> resolve_grants(const command_gate& gate, std::string_view command,
                                                               std::string_view window_label,
                                                               std::string_view webview_label,
                                                               const caller_origin& origin);

}  // namespace webshell
