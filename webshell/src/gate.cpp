// The command gate: every page call passes here, on the main thread, before
// a family or the program's dispatcher sees it.
#include "webshell/gate.hpp"

#include <mutex>
#include <utility>

#include "core.hpp"
#include "gate.hpp"

namespace webshell {
namespace {

constexpr std::string_view family_form_prefix = "plugin:";

// The refusals a page sees; "{}" stands where the name goes.
std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }
std::string no_family_text(std::string_view family) { return "plugin " + std::string(family) + " not found"; }
std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool origin_matches(const std::variant<local_origin, origin_pattern>& granted, const caller_origin& caller) {
  if (std::holds_alternative<local_origin>(granted)) return std::holds_alternative<local_origin>(caller);
  const auto* url = std::get_if<whatwg_url::url>(&caller);
  return url != nullptr && std::get<origin_pattern>(granted).test(*url);
}

bool any_matches(const std::vector<window_label_pattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

// Compares every byte whatever the first difference, so the time taken does
// not tell a page how much of a guessed key was right.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    differ = static_cast<unsigned char>(
        differ | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
  }
  return differ == 0;
}

}  // namespace

caller_origin classify_caller(const whatwg_url::url& caller) {
  // The shell's own pages are served on its asset scheme; that address is
  // also its front-end address, and it registers no other scheme of its own.
  static const auto own = whatwg_url::parse(app_page_address(""));
  if (own && caller.scheme() == own->scheme() && caller.has_host() && caller.host() == own->host()) {
    return local_origin{};
  }
  return caller;
}

std::vector<const command_grant*> resolve_grants(const command_gate& gate, std::string_view command,
                                                 std::string_view window_label, std::string_view webview_label,
                                                 const caller_origin& origin) {
  // A denied grant whose origin matches refuses the call, whatever its labels.
  if (auto denied = gate.denied.find(command); denied != gate.denied.end()) {
    for (const auto& grant : denied->second) {
      if (origin_matches(grant.origin, origin)) return {};
    }
  }
  std::vector<const command_grant*> kept;
  auto allowed = gate.allowed.find(command);
  if (allowed == gate.allowed.end()) return kept;
  for (const auto& grant : allowed->second) {
    if (!origin_matches(grant.origin, origin)) continue;
    if (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label)) {
      kept.push_back(&grant);
    }
  }
  return kept;
}

namespace detail {

void gate_page_command(app_core& core, page_call call) {
  const caller_origin origin = classify_caller(call.caller_url);
  // A call without this run's key never came from a page the shell loaded:
  // it gets no answer at all. The key is not logged.
  if (!same_key(call.key, core.invoke_key)) return;
  // The page sends a call again by script message when its scheme request
  // got no answer, which a navigation by the call itself can cause: the
  // resend is answered with the first call's reply and never runs again.
  if (const auto& state = handle_access::state_of(call.caller)) {
    auto first = state->taken.take(call.callback_id, call.error_id, std::move(call.reply));
    if (!first) return;
    call.reply = std::move(*first);
  }

  // A shell built without tables grants nothing.
  static const command_gate no_grants;
  const command_gate& gate = core.config.gate ? *core.config.gate : no_grants;
  // Each window has one web view, which carries the window's label.
  const std::string& label = call.caller.label();
  bool granted = false;
  {
    std::lock_guard lock(core.gate_lock);
    granted = !resolve_grants(gate, call.name, label, label, origin).empty();
  }

  const bool family_form = call.name.starts_with(family_form_prefix);
  const bool checked = family_form || !std::holds_alternative<local_origin>(origin) || gate.has_own_catalog;
  if (checked && !granted && call.name != channel_fetch_command) {
    call.reply.send(command_reply::error(not_allowed_text(call.name)));
    return;
  }

  const reply_channel reply = call.reply;
  command_request request{std::move(call.name), std::move(call.args), std::move(call.caller),
                          handle_access::make_app(core.shared_from_this()), std::move(call.reply)};
  if (family_form) {
    // "plugin:<family>|<command>|..." : pieces after the second are ignored.
    std::string_view rest = std::string_view(request.name).substr(family_form_prefix.size());
    auto bar = rest.find('|');
    const std::string family(rest.substr(0, bar));
    std::string command;
    if (bar != std::string_view::npos) {
      std::string_view tail = rest.substr(bar + 1);
      command = std::string(tail.substr(0, tail.find('|')));
    }
    request.name = command;
    std::lock_guard lock(core.families_lock);
    for (auto& entry : core.families) {
      if (entry.name != family) continue;
      if (!entry.handle || !entry.handle(request)) reply.send(command_reply::error(not_found_text(command)));
      return;
    }
    reply.send(command_reply::error(no_family_text(family)));
    return;
  }

  const std::string name = request.name;
  if (!core.config.dispatcher || !core.config.dispatcher(request)) {
    reply.send(command_reply::error(not_found_text(name)));
  }
}

}  // namespace detail
}  // namespace webshell
