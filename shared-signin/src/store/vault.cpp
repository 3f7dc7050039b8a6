#include "signin/vault.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <libsecret/secret.h>

#include "lumra/settings.hpp"
#include "lumra/text.hpp"

namespace signin {
namespace {

constexpr const char* default_target = "default";
constexpr const char* client_name = LUMRA_VAULT_CLIENT_NAME;
constexpr const char* client_version = LUMRA_VAULT_CLIENT_VERSION;

// DONT_MATCH_NAME: items that other applications wrote carry no schema name of
// ours, and lookups must find them by the three attributes alone.
const SecretSchema vault_schema = {
    "lumra.signin.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct error_free {
  void operator()(GError* e) const { g_error_free(e); }
};
struct object_unref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct table_unref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct value_unref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct item_list_free {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using error_ptr = std::unique_ptr<GError, error_free>;
using service_ptr = std::unique_ptr<SecretService, object_unref>;
using table_ptr = std::unique_ptr<GHashTable, table_unref>;
using value_ptr = std::unique_ptr<SecretValue, value_unref>;
using item_list = std::unique_ptr<GList, item_list_free>;

lumra::failure failure_of(error_ptr& error, const char* fallback) {
  return lumra::fail(error && error->message ? error->message : fallback);
}

// How long one store operation may wait for the Secret Service, an unlock
// prompt apart. A holder of device.lock makes store operations and platform
// exchanges, and all of them together must end well inside STALE_LOCK_AGE; a
// service that has hung must not keep the lock, or a waiter breaks it.
constexpr std::chrono::milliseconds service_time_limit{4000};

// A GCancellable that a timer cancels once the limit has passed. Every call
// that waits only for the Secret Service takes it, so that a hung service is a
// failure in bounded time rather than after the bus's own time-outs.
class service_deadline {
 public:
  service_deadline()
      : cancellable_(g_cancellable_new()), timer_([c = cancellable_.get()](const std::stop_token& stop) {
          std::mutex m;
          std::condition_variable_any woken;
          std::unique_lock lock(m);
          if (!woken.wait_for(lock, stop, service_time_limit, [&] { return stop.stop_requested(); })) {
            g_cancellable_cancel(c);
          }
        }) {}

  GCancellable* get() const { return cancellable_.get(); }

 private:
  std::unique_ptr<GCancellable, object_unref> cancellable_;
  std::jthread timer_;  // last: stopped and joined before the cancellable goes
};

// The lookup attributes: service, username and target, never `application`,
// so that items written by other clients match.
table_ptr lookup_attributes(const vault_entry& entry) {
  return table_ptr(secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username",
                                           entry.id.user.c_str(), "target", entry.target.c_str(), nullptr));
}

// A service proxy of its own for each operation, with a transfer session open,
// so that no connection state outlives the call. No Secret Service on the bus
// fails here at once (the bus answers that the name has no owner).
lumra::result<service_ptr> open_service(GCancellable* cancellable) {
  GError* raw = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &raw);
  error_ptr error(raw);
  if (service == nullptr) return failure_of(error, "cannot reach the Secret Service");
  return service_ptr(service);
}

// The items matching the lookup attributes, locked ones included and none
// unlocked: an unlock may prompt, which must not run under the deadline. An
// empty list is no entry, told apart from a failure by the GError alone.
lumra::result<item_list> search(SecretService* service, const vault_entry& entry, SecretSearchFlags flags,
                                GCancellable* cancellable) {
  table_ptr attributes = lookup_attributes(entry);
  if (!attributes) return lumra::fail("invalid item attributes");
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(service, &vault_schema, attributes.get(), flags, cancellable, &raw);
  error_ptr error(raw);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return failure_of(error, "Secret Service search failed");
  }
  return item_list(items);
}

// Unlocks `objects` (items or a collection, each of them locked). Not bounded:
// the service may show a password prompt, which waits for the user.
lumra::result<void> unlock(SecretService* service, GList* objects) {
  GList* unlocked = nullptr;
  GError* raw = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &raw);
  error_ptr error(raw);
  g_list_free_full(unlocked, g_object_unref);
  if (error) return failure_of(error, "cannot unlock the Secret Service item");
  if (count < static_cast<gint>(g_list_length(objects))) return lumra::fail("the Secret Service item stays locked");
  return {};
}

// One store operation's course: the service and the matching items under a
// deadline; then, when some of them are locked, an unbounded unlock and a
// fresh deadline for what is left.
struct store_call {
  std::optional<service_deadline> deadline{std::in_place};
  vault_entry entry;
  service_ptr service;
  item_list items;

  GCancellable* cancellable() const { return deadline->get(); }

  lumra::result<void> find(const VaultId& id, SecretSearchFlags flags) {
    auto opened = open_vault_entry(id);
    if (!opened.ok()) return lumra::fail(opened.error());
    entry = std::move(opened).value();
    auto connected = open_service(cancellable());
    if (!connected.ok()) return lumra::fail(connected.error());
    service = std::move(connected).value();
    auto found = search(service.get(), entry, flags, cancellable());
    if (!found.ok()) return lumra::fail(found.error());
    items = std::move(found).value();
    return {};
  }

  lumra::result<void> unlock_items() {
    GList* locked = nullptr;
    for (GList* l = items.get(); l != nullptr; l = l->next) {
      if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, l->data);
    }
    if (locked == nullptr) return {};
    auto unlocked = unlock(service.get(), locked);
    g_list_free(locked);
    deadline.emplace();
    return unlocked;
  }
};

// Creates the item in the default collection. A locked collection is unlocked
// first, without a deadline, so that the bounded store never waits on a prompt.
lumra::result<void> store_new_item(store_call& call, SecretValue* value) {
  const vault_entry& entry = call.entry;
  table_ptr attributes(secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username",
                                               entry.id.user.c_str(), "target", entry.target.c_str(),
                                               "application", client_name, nullptr));
  if (!attributes) return lumra::fail("invalid item attributes");
  const std::string label = entry.id.user + "@" + entry.id.service + ":" + entry.target + " (" + client_name +
                            " " + client_version + ")";
  GError* raw = nullptr;
  std::unique_ptr<SecretCollection, object_unref> collection(secret_collection_for_alias_sync(
      call.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(), &raw));
  if (raw != nullptr) {
    error_ptr error(raw);
    return failure_of(error, "cannot find the default collection");
  }
  std::string where = SECRET_COLLECTION_DEFAULT;
  GCancellable* cancellable = call.cancellable();
  if (!collection) {
    // No default collection yet: the service makes one, and asks the user for
    // its password, so this store waits for the user.
    cancellable = nullptr;
  } else {
    if (secret_collection_get_locked(collection.get())) {
      GList one = {collection.get(), nullptr, nullptr};
      auto unlocked = unlock(call.service.get(), &one);
      if (!unlocked.ok()) return unlocked;
      call.deadline.emplace();
      cancellable = call.cancellable();
    }
    where = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
  }
  // No schema here: libsecret would add an `xdg:schema` attribute, and the item
  // must carry exactly the four attributes the other applications expect.
  if (!secret_service_store_sync(call.service.get(), nullptr, attributes.get(), where.c_str(), label.c_str(), value,
                                 cancellable, &raw)) {
    error_ptr error(raw);
    return failure_of(error, "cannot store the secret");
  }
  return {};
}

}  // namespace

VaultId shared_vault_id() { return VaultId{std::string(lumra::settings::signin_service), "shared"}; }

lumra::result<vault_entry> open_vault_entry(const VaultId& id) {
  // libsecret sends attribute values as D-Bus strings, which must be UTF-8 without NUL.
  for (const std::string* value : {&id.service, &id.user}) {
    if (!lumra::is_valid_utf8(*value) || value->find('\0') != std::string::npos) {
      return lumra::fail("item attributes must be UTF-8 text");
    }
  }
  return vault_entry{id, default_target};
}

lumra::result<void> write_vault_secret(const VaultId& id, std::string_view secret) {
  store_call call;
  if (auto found = call.find(id, SECRET_SEARCH_ALL); !found.ok()) return found;

  // secret_value_new copies the bytes into libsecret's own (non-pageable) memory.
  value_ptr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  if (call.items == nullptr) return store_new_item(call, value.get());

  if (auto unlocked = call.unlock_items(); !unlocked.ok()) return unlocked;
  // Replace in place: the item may come from another client, whose label and
  // `application` attribute stay as they are.
  for (GList* l = call.items.get(); l != nullptr; l = l->next) {
    GError* raw = nullptr;
    if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), call.cancellable(), &raw)) {
      error_ptr error(raw);
      return failure_of(error, "cannot set the item's secret");
    }
  }
  return {};
}

lumra::result<void> delete_vault_entry(const VaultId& id) {
  store_call call;
  if (auto found = call.find(id, SECRET_SEARCH_ALL); !found.ok()) return found;
  if (auto unlocked = call.unlock_items(); !unlocked.ok()) return unlocked;
  for (GList* l = call.items.get(); l != nullptr; l = l->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), call.cancellable(), &raw)) {
      error_ptr error(raw);
      return failure_of(error, "cannot delete the item");
    }
  }
  return {};
}

lumra::result<std::optional<SharedRecord>> read_shared_record(const VaultId& id) {
  // Without SECRET_SEARCH_ALL: the one item the service names first, an unlocked one where there is one.
  store_call call;
  if (auto found = call.find(id, SECRET_SEARCH_NONE); !found.ok()) return lumra::fail(found.error());
  if (call.items == nullptr) return std::optional<SharedRecord>{};
  if (auto unlocked = call.unlock_items(); !unlocked.ok()) return lumra::fail(unlocked.error());

  SecretItem* item = SECRET_ITEM(call.items->data);
  GError* raw = nullptr;
  if (!secret_item_load_secret_sync(item, call.cancellable(), &raw)) {
    error_ptr error(raw);
    return failure_of(error, "the item's secret could not be loaded");
  }
  value_ptr value(secret_item_get_secret(item));
  if (!value) return lumra::fail("the item's secret could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  value.reset();
  if (!lumra::is_valid_utf8(text)) {
    lumra::wipe(text);
    return lumra::fail("the item's secret is not UTF-8 text");
  }
  auto decoded = decode_shared_record(text);
  lumra::wipe(text);
  if (!decoded.ok() || !is_valid_shared_record(*decoded)) return std::optional<SharedRecord>{};
  return std::optional<SharedRecord>(std::move(decoded).value());
}

}  // namespace signin
