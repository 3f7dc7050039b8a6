// The registry of built-in families, the resource table and the two helpers
// every family uses: the target window and page callbacks.
#include <algorithm>
#include <map>
#include <mutex>

#include "core.hpp"
#include "families.hpp"
#include "family_args.hpp"
#include "gate.hpp"

namespace webshell::detail {
namespace {

struct resource_table {
  std::mutex lock;
  std::uint32_t last = 0;
  std::map<std::uint32_t, std::shared_ptr<resource>> objects;
};

bool take_close(command_request& request) {
  if (request.name != "close") return false;
  auto rid = args::id(request, "rid");
  if (!rid.ok()) {
    request.reply.send(error_reply(rid.error()));
  } else if (!remove_resource(request.shell, *rid)) {
    request.reply.send(error_reply("resource id " + std::to_string(*rid) + " not found"));
  } else {
    request.reply.send(command_reply::ok());
  }
  return true;
}

}  // namespace

void register_builtin_families(app_core& core) {
  std::lock_guard lock(core.families_lock);
  for (auto make : {path_family, event_family, window_family, webview_family, app_family, resources_family,
                    image_family, menu_family}) {
    command_family family = make();
    // Registering twice keeps the first registration.
    bool known = std::any_of(core.families.begin(), core.families.end(),
                             [&](const command_family& f) { return f.name == family.name; });
    if (!known) core.families.push_back(std::move(family));
  }
}

command_family resources_family() { return {"resources", take_close}; }

lumra::result<window> target_window(const command_request& request) {
  auto label = args::optional_text(request, "label");
  if (!label.ok()) return lumra::fail(label.error());
  if (!*label) return request.caller;
  if (auto found = request.shell.get_window(**label)) return *found;
  return lumra::fail("window `" + **label + "` not found");
}

void run_page_callback(const window& target, std::uint32_t handler, const nlohmann::json& value) {
  // The value travels as a JSON text argument and is parsed in the page, so
  // nothing the page or the shell sent ever becomes script source.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  target.run_with_web_view([handler, text = std::move(text)](WebKitWebView* view) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "id", g_variant_new_double(handler));
    g_variant_dict_insert_value(&arguments, "value", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, "const shell = window.__LUMRA_SHELL__; if (shell) shell.core.runCallback(id, JSON.parse(value));", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::uint32_t add_resource(const app& shell, std::shared_ptr<resource> object) {
  auto& table = shared_state<resource_table>(shell);
  std::lock_guard lock(table.lock);
  // Ids are not reused within a run, so a stale id never names a newer object.
  std::uint32_t rid = ++table.last;
  table.objects.emplace(rid, std::move(object));
  return rid;
}

std::shared_ptr<resource> find_resource(const app& shell, std::uint32_t rid) {
  auto& table = shared_state<resource_table>(shell);
  std::lock_guard lock(table.lock);
  auto it = table.objects.find(rid);
  return it == table.objects.end() ? nullptr : it->second;
}

bool remove_resource(const app& shell, std::uint32_t rid) {
  std::shared_ptr<resource> dropped;  // released outside the lock
  auto& table = shared_state<resource_table>(shell);
  std::lock_guard lock(table.lock);
  auto it = table.objects.find(rid);
  if (it == table.objects.end()) return false;
  dropped = std::move(it->second);
  table.objects.erase(it);
  return true;
}

}  // namespace webshell::detail
