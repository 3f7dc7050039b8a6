// The "app" family: the application's identity and its listeners for
// application events.
#include <mutex>
#include <tuple>
#include <vector>

#include "families.hpp"
#include "family_args.hpp"

namespace webshell::detail {
namespace {

// Application events (a back button, say) come from platforms that have
// them; the desktop has none, so registered listeners are kept and removed
// but never called.
struct app_listeners {
  std::mutex lock;
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> entries;  // window, event, handler
};

command_reply change_listener(const command_request& request, bool add) {
  auto event = args::text(request, "event");
  if (!event.ok()) return error_reply(event.error());
  auto handler = args::id(request, "handler");
  if (!handler.ok()) return error_reply(handler.error());
  auto& registry = shared_state<app_listeners>(request.shell);
  std::tuple<std::string, std::string, std::uint32_t> entry{request.caller.label(), *event, *handler};
  std::lock_guard hold(registry.lock);
  if (add) {
    registry.entries.push_back(std::move(entry));
  } else {
    std::erase(registry.entries, entry);
  }
  return command_reply::ok();
}

bool take_app(command_request& request) {
  const std::string& name = request.name;
  const shell_config& config = request.shell.config();
  if (name == "version") return answer(request, command_reply::ok(config.version));
  if (name == "name") return answer(request, command_reply::ok(config.product_name));
  if (name == "shell_version") return answer(request, command_reply::ok(std::string(shell_layer_version)));
  if (name == "identifier") return answer(request, command_reply::ok(config.identifier));
  // The shell cannot tell how it was installed, so it names no bundle type.
  if (name == "bundle_type") return answer(request, command_reply::ok(nullptr));
  if (name == "supports_multiple_windows") return answer(request, command_reply::ok(true));
  if (name == "register_listener") return answer(request, change_listener(request, true));
  if (name == "remove_listener") return answer(request, change_listener(request, false));
  return false;
}

}  // namespace

command_family app_family() { return {"app", take_app}; }

}  // namespace webshell::detail
