// The boundary between the shell's two command transports and the gate.
// Private to webshell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <whatwg_url/url.hpp>

#include "webshell/command.hpp"

namespace webshell::detail {

struct app_core;

/// The internal channel family and its one command, by which a page fetches
/// data the shell queued for it. The gate lets this name through without a
/// grant; the family itself checks what it hands out.
inline constexpr std::string_view channel_family = "__channel__";
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

/// A call's pieces as the page sent them, on either road.
struct call_parts {
  std::string name;
  command_payload args;
  /// The invoke key the call carries; compared exactly, never logged.
  std::string key;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
};

/// One call as a transport received it, before any check: what the page
/// sent, and who sent it.
struct page_call : call_parts {
  window caller;
  /// The scheme road: the request's Origin header, parsed. The message road:
  /// the calling web view's current address, parsed.
  whatwg_url::url caller_url;
  reply_channel reply;
};

/// Main thread. The key check (a wrong key drops the call unanswered), the
/// grants, then the call goes to its family or to the program's dispatcher;
/// every refusal is answered on `call.reply`.
void gate_page_command(app_core& core, page_call call);

/// Registers the built-in families, in their fixed order, on `core`.
void register_builtin_families(app_core& core);

}  // namespace webshell::detail
