// TEMPORARY until the gate and families branches are merged: the key check
// and the routing to families and dispatcher, without any grants.
#include "core.hpp"
#include "gate.hpp"

namespace webshell::detail {

void gate_page_command(app_core& core, page_call call) {
  if (call.key != core.invoke_key) return;
  // Kept apart because `call.reply` is moved into the request below, and a refusal must still be
  // sent after the handler returns.
  const reply_channel reply = call.reply;
  command_request request{std::move(call.name), std::move(call.args), std::move(call.caller),
                          handle_access::make_app(core.shared_from_this()), std::move(call.reply)};
  if (request.name.starts_with("plugin:")) {
    std::string_view rest = std::string_view(request.name).substr(7);
    auto bar = rest.find('|');
    // Copied, since `rest` views `request.name`, which the next line replaces.
    // "plugin:window|title" gives family "window" and name "title"; only the first bar splits, so
    // "plugin:a|b|c" leaves "b|c", and no bar leaves an empty name.
    const std::string family(rest.substr(0, bar));
    request.name = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
    std::lock_guard lock(core.families_lock);
    for (auto& entry : core.families) {
      if (entry.name != family) continue;
      if (!entry.handle(request)) reply.send(command_reply::error(nlohmann::json("Command " + request.name + " not found")));
      return;
    }
    reply.send(command_reply::error(nlohmann::json("plugin " + family + " not found")));
    return;
  }
  // Copied because the dispatcher gets the request by reference and may change its name before the
  // refusal is written.
  const std::string name = request.name;
  if (!core.config.dispatcher || !core.config.dispatcher(request)) {
    reply.send(command_reply::error(nlohmann::json("Command " + name + " not found")));
  }
}

void register_builtin_families(app_core&) {}

}  // namespace webshell::detail
