// The shell's internal channel family: data queued for one page, which that
// page collects with "plugin:__channel__|fetch" and {id}. The gate lets the
// fetch through without a grant, so the family itself hands data only to the
// web view it was queued for, and only once.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "gate.hpp"
#include "transports.hpp"

namespace webshell::detail {
namespace {

struct queued_data {
  std::weak_ptr<window_state> owner;
  byte_buffer bytes;
};

struct channel_store {
  std::mutex lock;
  std::uint32_t last_id = 0;
  std::map<std::uint32_t, queued_data> entries;
};

channel_store& store_of(app_core& core) {
  app shell = handle_access::make_app(core.shared_from_this());
  if (auto* found = shell.state<channel_store>()) return *found;
  shell.emplace_state<channel_store>();  // a racing first use may win; one store stays
  return *shell.state<channel_store>();
}

std::string not_found_text(const nlohmann::json& id) { return "channel data " + id.dump() + " not found"; }

bool fetch(app_core& core, command_request& request) {
  const auto* args = std::get_if<nlohmann::json>(&request.args);
  const nlohmann::json id = args != nullptr && args->is_object() ? args->value("id", nlohmann::json()) : nullptr;
  if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX) {
    request.reply.send(command_reply::error(std::string_view(not_found_text(id))));
    return true;
  }
  auto& store = store_of(core);
  std::optional<byte_buffer> bytes;
  {
    std::lock_guard lock(store.lock);
    auto entry = store.entries.find(id.get<std::uint32_t>());
    if (entry != store.entries.end() && entry->second.owner.lock() == handle_access::state_of(request.caller)) {
      bytes = std::move(entry->second.bytes);
      store.entries.erase(entry);
    }
  }
  request.reply.send(bytes ? command_reply::ok_bytes(std::move(*bytes)) : command_reply::error(std::string_view(not_found_text(id))));
  return true;
}

}  // namespace

std::uint32_t queue_channel_data(app_core& core, const window& target, byte_buffer bytes) {
  auto& store = store_of(core);
  std::lock_guard lock(store.lock);
  // Entries of pages that are gone are dropped on the way.
  std::erase_if(store.entries, [](const auto& entry) {
    auto owner = entry.second.owner.lock();
    return !owner || !owner->alive();
  });
  std::uint32_t id = 0;
  do {
    id = ++store.last_id;
  } while (id == 0 || store.entries.contains(id));
  store.entries.emplace(id, queued_data{handle_access::state_of(target), std::move(bytes)});
  return id;
}

void register_channel_family(app_core& core) {
  std::weak_ptr<app_core> weak = core.weak_from_this();
  const std::string name(channel_family);
  std::lock_guard lock(core.families_lock);
  core.families.push_back(command_family{name, [weak](command_request& request) {
                                           auto strong = weak.lock();
                                           if (!strong || request.name != "fetch") return false;
                                           return fetch(*strong, request);
                                         }});
}

}  // namespace webshell::detail
